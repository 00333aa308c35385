#include <QApplication>
#include <QLabel>
#include <QSet>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <memory>

#include "MainWindow.h"
#include "library_fixture.h"
#include "window_test_support.h"

// The main window over the real core and a generated library, driven the
// way a user drives it: pickers, toggles, double clicks and buttons.

namespace fx = lorvane::fixtures;
using windowtest::Parts;

namespace {

constexpr std::size_t BookCount = 40;

QString counted(int n, const char* what)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(what));
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<fx::TempDir> scratch;
    fx::LibrarySpec spec;
    QString library;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<Parts> parts;

    QJsonObject localLibrary(const QString& folder) const
    {
        return {{"LibrarySource", "local"}, {"LocalLibraryDir", folder}};
    }

    void open(const QJsonObject& settings)
    {
        windowtest::writeSettings(settings);
        reopen();
    }

    // A window on the settings file as the last window left it.
    void reopen()
    {
        window = std::make_unique<MainWindow>();
        parts = std::make_unique<Parts>(*window);
        QVERIFY(parts->allFound());
        // The first load starts with the window and ends in the event loop.
        QCOMPARE(parts->page(), QStringLiteral("loadingPage"));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY(parts->page() != QLatin1String("loadingPage"));
    }

    void waitForLoad() { QTRY_VERIFY_WITH_TIMEOUT(parts->page() != QLatin1String("loadingPage"), 10000); }

    // Distinct names among the generated books, as each browse mode counts them.
    int distinctAuthors() const
    {
        QSet<std::string> names;
        for (const fx::BookSpec& b : spec.books)
            for (const std::string& a : b.authors)
                names.insert(a);
        return static_cast<int>(names.size());
    }
    int distinctSeries() const
    {
        QSet<std::string> names;
        for (const fx::BookSpec& b : spec.books)
            if (b.series)
                names.insert(*b.series);
        return static_cast<int>(names.size());
    }
    int distinctTags() const
    {
        QSet<std::string> names;
        for (const fx::BookSpec& b : spec.books)
            for (const std::string& t : b.tags)
                names.insert(t);
        return static_cast<int>(names.size());
    }

private slots:
    void initTestCase()
    {
        windowtest::keepUpdateCheckLocal();
        scratch = std::make_unique<fx::TempDir>();
        spec = fx::generated_library(BookCount);
        library = QString::fromStdString((scratch->path() / "library").string());
        fx::write_library(library.toStdString(), spec);
    }

    void cleanup()
    {
        parts.reset();
        window.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    void cleanupTestCase() { scratch.reset(); }

    // The grid fills, each browse mode shows its groups with its own sort
    // items, and "Books" brings every book back.
    void browseModes()
    {
        open(localLibrary(library));
        QCOMPARE(parts->counts->text(), counted(BookCount, "books"));
        QCOMPARE(parts->page(), QStringLiteral("gridView"));
        QCOMPARE(parts->rows(), int(BookCount));
        QCOMPARE(windowtest::itemsOf(parts->sort), (QStringList{"Author", "A–Z", "Z–A", "Newest", "Oldest"}));

        struct Mode {
            const char* browse;
            QString counts;
            QStringList sortItems;
        };
        const QList<Mode> modes = {
            {"Author", counted(distinctAuthors(), "authors"), {"A–Z", "Z–A"}},
            {"Series", counted(distinctSeries(), "series"), {"Author", "A–Z", "Z–A"}},
            {"Tags", counted(distinctTags(), "tags"), {"A–Z", "Z–A"}},
            {"Books", counted(BookCount, "books"), {"Author", "A–Z", "Z–A", "Newest", "Oldest"}},
        };
        for (const Mode& mode : modes) {
            parts->browse->setCurrentText(QString::fromUtf8(mode.browse));
            QCOMPARE(windowtest::itemsOf(parts->sort), mode.sortItems);
            QCOMPARE(parts->sort->currentIndex(), 0);
            QTRY_COMPARE(parts->counts->text(), mode.counts);
            waitForLoad();
            QCOMPARE(parts->page(), QStringLiteral("gridView"));
        }
    }

    // The sort picker reorders the rows the core returns.
    void sortOrders()
    {
        open(localLibrary(library));
        parts->sort->setCurrentText(QStringLiteral("A–Z"));
        waitForLoad();
        const QString first = parts->titleAt(0);
        parts->sort->setCurrentText(QStringLiteral("Z–A"));
        waitForLoad();
        QTRY_COMPARE(parts->titleAt(parts->rows() - 1), first);
        QVERIFY(parts->titleAt(0) > first);
    }

    // An author tile drills into that author's books; "‹ Back" returns to
    // the authors.
    void drillIntoAnAuthorAndBack()
    {
        open(localLibrary(library));
        parts->browse->setCurrentText(QStringLiteral("Author"));
        QTRY_COMPARE(parts->counts->text(), counted(distinctAuthors(), "authors"));
        waitForLoad();
        const std::string author = parts->titleAt(0).toStdString();
        int books = 0;
        for (const fx::BookSpec& b : spec.books)
            books += std::count(b.authors.begin(), b.authors.end(), author) > 0 ? 1 : 0;
        QVERIFY(books > 0);

        parts->activate(parts->gridView, 0);
        QTRY_COMPARE(parts->counts->text(), counted(books, "books"));
        waitForLoad();
        QTRY_VERIFY(parts->backShown());
        QCOMPARE(parts->back->text(), QStringLiteral("‹ Back"));
        QCOMPARE(parts->rows(), books);

        QTest::mouseClick(parts->back, Qt::LeftButton);
        QTRY_COMPARE(parts->counts->text(), counted(distinctAuthors(), "authors"));
        QTRY_VERIFY(!parts->backShown());
        QCOMPARE(parts->back->text(), QStringLiteral("Library"));
        QCOMPARE(parts->browse->currentText(), QStringLiteral("Author"));
    }

    // The list shows the same rows, is remembered, and drills like the grid.
    void listView()
    {
        open(localLibrary(library));
        parts->browse->setCurrentText(QStringLiteral("Series"));
        QTRY_COMPARE(parts->counts->text(), counted(distinctSeries(), "series"));
        waitForLoad();

        QTest::mouseClick(parts->list, Qt::LeftButton);
        QCOMPARE(parts->page(), QStringLiteral("listView"));
        QVERIFY(parts->list->isChecked());
        QVERIFY(!parts->grid->isChecked());
        QCOMPARE(windowtest::readSettings().value("ViewMode").toString(), QStringLiteral("list"));
        QCOMPARE(windowtest::readSettings().value("BrowseMode").toInt(), 2);

        const std::string series = parts->titleAt(0).toStdString();
        int books = 0;
        for (const fx::BookSpec& b : spec.books)
            books += b.series == series ? 1 : 0;
        parts->activate(parts->listView, 0);
        QTRY_COMPARE(parts->counts->text(), counted(books, "books"));
        waitForLoad();
        QCOMPARE(parts->page(), QStringLiteral("listView"));

        // A new window starts in the list.
        cleanup();
        reopen();
        QCOMPARE(parts->page(), QStringLiteral("listView"));
        QCOMPARE(parts->browse->currentText(), QStringLiteral("Series"));
    }

    // Nothing configured: the load fails quietly and the empty page tells
    // the user what to set.
    void emptyPageWhenNothingIsConfigured()
    {
        open(QJsonObject{});
        QCOMPARE(parts->page(), QStringLiteral("emptyPage"));
        QCOMPARE(parts->rows(), 0);
        QVERIFY(parts->counts->text().isEmpty());
        QStringList texts;
        for (const QLabel* label : parts->stack->currentWidget()->findChildren<QLabel*>())
            texts << label->text();
        QCOMPARE(texts, (QStringList{"No books", "Set the SMB server and Calibre path in Settings → SMB"}));

        // Switching to the list during the empty state shows the list.
        QTest::mouseClick(parts->list, Qt::LeftButton);
        QCOMPARE(parts->page(), QStringLiteral("listView"));
    }

    // Reload reads the library again, past the core's cache: a book added
    // meanwhile shows up.
    void reloadReadsTheLibraryAgain()
    {
        const QString folder = QString::fromStdString((scratch->path() / "growing").string());
        fx::write_library(folder.toStdString(), fx::generated_library(5));
        open(localLibrary(folder));
        QCOMPARE(parts->counts->text(), counted(5, "books"));

        fx::write_metadata_db((scratch->path() / "growing" / "metadata.db"), fx::generated_library(6));
        // Leaving and re-entering a view reads the cached database.
        parts->browse->setCurrentText(QStringLiteral("Author"));
        waitForLoad();
        parts->browse->setCurrentText(QStringLiteral("Books"));
        QTRY_COMPARE(parts->counts->text(), counted(5, "books"));
        waitForLoad();

        parts->toolAction(QStringLiteral("Reload"))->trigger();
        QCOMPARE(parts->page(), QStringLiteral("loadingPage"));
        QTRY_COMPARE(parts->counts->text(), counted(6, "books"));
        waitForLoad();
        QCOMPARE(parts->page(), QStringLiteral("gridView"));
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
