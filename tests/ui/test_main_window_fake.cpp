/*
 * Drives a MainWindow whose library calls are answered by fakecore, then compares the recorded
 * calls, the page on show, the status line and the saved settings with what is expected. init()
 * sets the default answers before every test or data row, and a test then writes settings, builds
 * the window on them and works its widgets through Parts. A test can hold a core call open to look
 * at the window in the middle of a load, and must release it for that load to end. The call record
 * is shared by all the code here, so a test that cares about one gesture notes the record's size
 * first and looks only at what follows. cleanup() closes dialogs and frees held calls before it
 * destroys the window, also after a test that failed halfway.
 */
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QJsonArray>
#include <QMenu>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QThreadPool>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

#include "MainWindow.h"
#include "dialog_test_support.h"
#include "fake_core.h"
#include "window_test_support.h"

// The main window over the tests' stand-in core: what each control sends to
// the core, the loading page while a call is held open, the saved view state
// it starts from, and the status bar's rules.

using windowtest::actionTexts;
using windowtest::centreOfRow;
using windowtest::choose;
using windowtest::contextMenuAt;
using windowtest::Parts;
using windowtest::whenPopup;

namespace {

// A successful answer carries its payload under "ok", where errorEnvelope() uses "error". The
// payload may be an array, as for rows, or an object, as for the device answer in
// staleRowsActAsWhatTheyAre().
std::string envelope(const QJsonValue& payload)
{
    return QJsonDocument(QJsonObject{{"ok", payload}}).toJson(QJsonDocument::Compact).toStdString();
}

// Ids count from 1, so the row at index 1 is book 2 with the title "Book 2". The tests that
// activate row 1 rely on this when they expect "2" or "open book 2".
std::string bookRows(int count)
{
    QJsonArray rows;
    for (int i = 1; i <= count; ++i)
        rows.append(QJsonObject{{"id", i}, {"title", QStringLiteral("Book %1").arg(i)}, {"author", "Ann Lee"}});
    return envelope(rows);
}

// Set as the answer of a load, this makes the load fail; staleRowsActAsWhatTheyAre() then expects
// a message box and the old rows still in place.
std::string errorEnvelope(const QString& message)
{
    return QJsonDocument(QJsonObject{{"error", message}}).toJson(QJsonDocument::Compact).toStdString();
}

// Group ids start at 101, away from both row indexes and book ids. The row at index 1 has id 102
// and the name "Author 2", so a request for "author_books:102" can only come from the group's own
// id, not from its position.
std::string groupRows(const QString& prefix)
{
    QJsonArray rows;
    for (int i = 1; i <= 3; ++i)
        rows.append(
            QJsonObject{{"id", 100 + i}, {"name", QStringLiteral("%1 %2").arg(prefix).arg(i)}, {"book_count", i}});
    return envelope(rows);
}

// The browse call answers by its mode text; drills give two books.
fakecore::Answer browseAnswer(const fakecore::Call& call)
{
    // Argument 0 is the source text, so the mode text is argument 1.
    const std::string& mode = call.args.at(1);
    if (mode == "authors")
        return groupRows("Author");
    if (mode == "series")
        return groupRows("Series");
    // These names begin with a lower-case "tag", unlike the picker's "Tags"; activatingARow()
    // allows for that when it checks the first title.
    if (mode == "tags")
        return groupRows("tag");
    // Drill modes such as "author_books:102" end up here. Two books against the three rows of
    // every root view let the counts line tell a drill from its root.
    return bookRows(2);
}

// The arguments of the last call of `function`, the source text left out.
std::vector<std::string> lastArgs(const std::string& function)
{
    // A function that was not called gives an empty list, so the caller's comparison fails
    // cleanly; calling back() on an empty vector would be undefined behaviour.
    const auto all = fakecore::callsOf(function);
    if (all.empty())
        return {};
    // A call with the arguments source, "authors", "true", "false" comes back as "authors",
    // "true", "false". The call must have at least one argument for begin() + 1 to be valid.
    return {all.back().args.begin() + 1, all.back().args.end()};
}

// What the core was asked, in calls made after the first `from` calls:
// a book's details, a browse or a search with its key, a device open with
// its book. Covers are left out.
QStringList requestsSince(std::size_t from)
{
    // `from` is the size of the record taken before a gesture. If nothing was called since, the
    // loop does not run and the list is empty, which is what the rows without a menu expect.
    QStringList requests;
    const auto all = fakecore::calls();
    for (std::size_t i = from; i < all.size(); ++i) {
        const fakecore::Call& call = all[i];
        // The result is compared as an exact list, so a cover call in between would break the
        // match.
        if (call.function == "lorvane_cover")
            continue;
        if (call.function == "lorvane_book_detail") {
            requests << QStringLiteral("details of book %1").arg(QString::fromStdString(call.args.at(1)));
        } else if (call.function == "lorvane_browse" || call.function == "lorvane_search") {
            // mid(8) drops the eight characters of "lorvane_", giving "browse author_books:102"
            // for a drill. Both texts go into one arg() call because a chained second call would
            // also replace a place marker found inside the first text.
            requests << QStringLiteral("%1 %2").arg(QString::fromStdString(call.function).mid(8),
                                                    QString::fromStdString(call.args.at(1)));
        } else if (call.function == "lorvane_open_on_kobo") {
            // This call has its JSON parameters as argument 0, with no source text in front, so
            // lastArgs() would drop them.
            const QJsonObject params = QJsonDocument::fromJson(QByteArray::fromStdString(call.args.at(0))).object();
            requests << QStringLiteral("open book %1").arg(params.value("book_id").toInteger());
        } else {
            // An unexpected function is listed under its full name, so it shows up in the
            // comparison and fails it instead of passing unseen.
            requests << QString::fromStdString(call.function);
        }
    }
    return requests;
}

// The smallest settings these tests start a library load from. Keys in `extra` are inserted last,
// so they replace a default of the same name.
QJsonObject configured(const QJsonObject& extra = {})
{
    QJsonObject root{{"LibrarySource", "local"}, {"LocalLibraryDir", "/library"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        root.insert(it.key(), it.value());
    return root;
}

} // namespace

// Receives the data folder instead of the desktop's file manager.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // openDataFolder() registers this slot by its name as a string, so a rename has to be made
    // there too; the compiler would not notice.
    void open(const QUrl& url) { urls << url; }
};

// Qt Test runs the private slots as tests. A slot with a matching _data slot runs once per row,
// and init() and cleanup() go around every single row, so rows share no window and no call record.
class TestMainWindowFake : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MainWindow> window;
    // Points at widgets inside `window`. It is declared after it, and so destroyed before it, in
    // the same order that cleanup() uses.
    std::unique_ptr<Parts> parts;

    // Writes the settings, opens a window on them and waits for its first
    // load to end.
    void open(const QJsonObject& settings)
    {
        // The settings have to be in the file before the constructor runs, because the window
        // takes its view state and its first load from them.
        windowtest::writeSettings(settings);
        window = std::make_unique<MainWindow>();
        parts = std::make_unique<Parts>(*window);
        QVERIFY(parts->allFound());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The load finishes through the event loop, which QTRY_VERIFY keeps running while it
        // waits. A test that holds the first load must not use open(), since this wait would time
        // out.
        QTRY_VERIFY(parts->page() != QLatin1String("loadingPage"));
    }

    // Reaches the window's onStatus by name through the meta-object system, so no public access is
    // needed. `kobo` marks a device message, and `ok` picks green or orange for it. Window and
    // test share a thread, so the call is direct and the caller can check the label on the next
    // line.
    void status(const QString& text, bool kobo, bool ok)
    {
        QVERIFY(QMetaObject::invokeMethod(window.get(), "onStatus", Q_ARG(QString, text), Q_ARG(bool, kobo),
                                          Q_ARG(bool, ok)));
    }

private slots:
    void initTestCase() { windowtest::keepUpdateCheckLocal(); }

    void init()
    {
        // Comes first so that the answers below are set on a fresh fake. restoreViewState() also
        // depends on an empty record, as it expects exactly one call in total.
        fakecore::reset();
        fakecore::setAnswer("lorvane_books", bookRows(3));
        // Browse needs a handler because its answer depends on the mode argument; the books and
        // search calls give the same rows whatever they are asked.
        fakecore::setHandler("lorvane_browse", browseAnswer);
        fakecore::setAnswer("lorvane_search", bookRows(2));
    }

    void cleanup()
    {
        // Stops the watchers a test left waiting and closes what it left open.
        qDeleteAll(findChildren<QTimer*>());
        // Loops because closing one dialog can uncover another. The events are processed after
        // each reject so that the closing takes effect before the next modal window is looked up.
        while (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            QCoreApplication::processEvents();
        }
        fakecore::reset(); // lets every held call go
        // Has to follow the reset: a pool thread still held inside a core call would keep this
        // wait from ever returning. The window is destroyed only after the pool is idle.
        QThreadPool::globalInstance()->waitForDone();
        parts.reset();
        window.reset();
    }

    // The loading page shows from the start of a load until its end; the
    // toggles still switch the view at once meanwhile.
    void loadingPageWhileALoadRuns()
    {
        windowtest::writeSettings(configured());
        // The hold is set before the window exists because the first load starts with it. The
        // window is built by hand here, as open() would wait for a load that cannot end yet.
        fakecore::hold("lorvane_books");
        window = std::make_unique<MainWindow>();
        parts = std::make_unique<Parts>(*window);
        // Waits until the load has really entered the core; the events processed next then have
        // their chance to change the page, and it must still be the loading page.
        QVERIFY(fakecore::waitForCalls("lorvane_books", 1));
        QCoreApplication::processEvents();
        QCOMPARE(parts->page(), QStringLiteral("loadingPage"));
        QVERIFY(parts->counts->text().isEmpty());

        QTest::mouseClick(parts->list, Qt::LeftButton);
        QCOMPARE(parts->page(), QStringLiteral("listView"));
        QTest::mouseClick(parts->grid, Qt::LeftButton);
        QCOMPARE(parts->page(), QStringLiteral("gridView"));

        QAction* reload = parts->toolAction(QStringLiteral("Reload"));
        QVERIFY(reload);
        // Asked for while the first load is held, the reload is kept for later: the page does not
        // go back to loading now, and a second books call appears only after the release.
        reload->trigger();
        QCOMPARE(parts->page(), QStringLiteral("gridView")); // no second start while one runs

        fakecore::release("lorvane_books");
        QTRY_COMPARE(parts->counts->text(), QStringLiteral("3 books"));
        QTRY_COMPARE(parts->page(), QStringLiteral("gridView"));
        QCOMPARE(parts->counts->styleSheet(), QStringLiteral("color: gray"));
        // The reload asked for during the load bypasses the core's cache.
        QTRY_COMPARE(fakecore::callsOf("lorvane_books").size(), 2u);
        // The mark for a fresh read is in the source text, argument 0, which lastArgs() leaves
        // out, so the call is read directly.
        QVERIFY(QString::fromStdString(fakecore::callsOf("lorvane_books").back().args.front())
                    .contains(QLatin1String("\"fresh\"")));
    }

    // Modes are numbered 0 Books, 1 Author, 2 Series, 3 Tags, and sorts 0 Author, 1 A–Z, 2 Z–A, 3
    // Newest, 4 Oldest. After the mode, a browse call has two flags, descending and by author.
    // After its first text, a books call has the same two and a third that is true for Newest and
    // Oldest.
    void restoreViewState_data()
    {
        QTest::addColumn<QJsonValue>("browseMode");
        QTest::addColumn<QJsonValue>("sortOrder");
        QTest::addColumn<QString>("viewMode");
        QTest::addColumn<QString>("browseShown");
        QTest::addColumn<QString>("sortShown");
        QTest::addColumn<QString>("function");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("savedMode");
        QTest::addColumn<int>("savedSort");

        // Series has no "Oldest" item, so the picker falls back to its first one, "Author". The
        // saved 4 still decides the call: descending is true and by author is false, and 4 stays
        // in the file.
        QTest::newRow("series oldest keeps sort 4 under \"Author\"")
            << QJsonValue(2) << QJsonValue(4) << "grid"
            << "Series"
            << "Author"
            << "lorvane_browse" << QStringList{"series", "true", "false"} << 2 << 4;
        // Values above the range are brought down to its end, here 9 to 4, and from there on the
        // row behaves like the one before it.
        QTest::newRow("sort 9 is read as 4") << QJsonValue(2) << QJsonValue(9) << "grid"
                                             << "Series"
                                             << "Author"
                                             << "lorvane_browse" << QStringList{"series", "true", "false"} << 2 << 4;
        QTest::newRow("series Z-A") << QJsonValue(2) << QJsonValue(2) << "grid"
                                    << "Series"
                                    << "Z–A"
                                    << "lorvane_browse" << QStringList{"series", "true", "false"} << 2 << 2;
        QTest::newRow("authors Z-A") << QJsonValue(1) << QJsonValue(2) << "grid"
                                     << "Author"
                                     << "Z–A"
                                     << "lorvane_browse" << QStringList{"authors", "true", "false"} << 1 << 2;
        // Tags offers only A–Z and Z–A, so sort 3 shows the first item. It is sent as not
        // descending and is saved unchanged as 3.
        QTest::newRow("tags newest shows A-Z") << QJsonValue(3) << QJsonValue(3) << "grid"
                                               << "Tags"
                                               << "A–Z"
                                               << "lorvane_browse" << QStringList{"tags", "false", "false"} << 3 << 3;
        QTest::newRow("books newest in the list")
            << QJsonValue(0) << QJsonValue(3) << "list"
            << "Books"
            << "Newest"
            << "lorvane_books" << QStringList{"", "false", "false", "true"} << 0 << 3;
        // Both negative values are raised to 0, which gives books sorted by author.
        QTest::newRow("below range") << QJsonValue(-4) << QJsonValue(-1) << "grid"
                                     << "Books"
                                     << "Author"
                                     << "lorvane_books" << QStringList{"", "false", "true", "false"} << 0 << 0;
        // The mode is limited to 3 while the valid sort 1 is kept, so each value is clamped on its
        // own.
        QTest::newRow("mode 7 is tags") << QJsonValue(7) << QJsonValue(1) << "grid"
                                        << "Tags"
                                        << "A–Z"
                                        << "lorvane_browse" << QStringList{"tags", "false", "false"} << 3 << 1;
    }

    // Saved mode, sort and view come back without a load of their own; the
    // one start-up load uses them, and the clamped values are saved again.
    void restoreViewState()
    {
        QFETCH(QJsonValue, browseMode);
        QFETCH(QJsonValue, sortOrder);
        QFETCH(QString, viewMode);
        QFETCH(QString, browseShown);
        QFETCH(QString, sortShown);
        QFETCH(QString, function);
        QFETCH(QStringList, args);
        QFETCH(int, savedMode);
        QFETCH(int, savedSort);

        open(configured({{"BrowseMode", browseMode}, {"SortOrder", sortOrder}, {"ViewMode", viewMode}}));
        QCOMPARE(parts->browse->currentText(), browseShown);
        QCOMPARE(parts->sort->currentText(), sortShown);
        // Counts calls of every function, so a load set off by filling the pickers, or any other
        // extra request, fails here.
        QCOMPARE(fakecore::calls().size(), 1u);
        std::vector<std::string> expected;
        for (const QString& arg : args)
            expected.push_back(arg.toStdString());
        QVERIFY(lastArgs(function.toStdString()) == expected);
        const bool list = viewMode == QLatin1String("list");
        QCOMPARE(parts->list->isChecked(), list);
        QCOMPARE(parts->grid->isChecked(), !list);
        QCOMPARE(parts->page(), list ? QStringLiteral("listView") : QStringLiteral("gridView"));

        const QJsonObject saved = windowtest::readSettings();
        QCOMPARE(saved.value("BrowseMode").toInt(), savedMode);
        QCOMPARE(saved.value("SortOrder").toInt(), savedSort);
        QCOMPARE(saved.value("ViewMode").toString(), viewMode);
        // Saving the view state must leave the other settings in the file as they were.
        QCOMPARE(saved.value("LocalLibraryDir").toString(), QStringLiteral("/library"));
    }

    // Each picker item reaches the core as its sort flags, and every change
    // is saved at once.
    void pickersSendTheirSort()
    {
        open(configured());
        struct Step {
            const char* browse;
            const char* sort; // nullptr: leave the sort picker as the mode change set it
            std::string function;
            std::vector<std::string> args;
            // The saved number follows the fixed sort numbering, not the position in the picker:
            // under Author, "Z–A" is the second item, index 1, but is saved as 2.
            int savedSort;
        };
        // The steps run in order in one window and each builds on the one before. The second step,
        // for example, changes only the sort because the mode is already Author. A step without a
        // sort shows that a mode change resets it to 0, which Series sends as by author.
        const std::vector<Step> steps = {
            {"Author", nullptr, "lorvane_browse", {"authors", "false", "false"}, 0},
            {"Author", "Z–A", "lorvane_browse", {"authors", "true", "false"}, 2},
            {"Series", nullptr, "lorvane_browse", {"series", "false", "true"}, 0},
            {"Series", "A–Z", "lorvane_browse", {"series", "false", "false"}, 1},
            {"Tags", "Z–A", "lorvane_browse", {"tags", "true", "false"}, 2},
            {"Books", "Oldest", "lorvane_books", {"", "true", "false", "true"}, 4},
            {"Books", "Newest", "lorvane_books", {"", "false", "false", "true"}, 3},
            {"Books", "Author", "lorvane_books", {"", "false", "true", "false"}, 0},
        };
        for (const Step& step : steps) {
            const QString name = QStringLiteral("%1 / %2").arg(step.browse, step.sort ? step.sort : "-");
            // The reset to the first sort item is checked only where the mode really changes;
            // setting the text already shown would cause no change and leave the earlier sort in
            // place.
            if (parts->browse->currentText() != QLatin1String(step.browse)) {
                parts->browse->setCurrentText(QString::fromUtf8(step.browse));
                QCOMPARE(parts->sort->currentIndex(), 0);
            }
            // The item names contain an en dash, so they must be read as UTF-8; Latin-1 would turn
            // it into other characters and no item would match.
            if (step.sort)
                parts->sort->setCurrentText(QString::fromUtf8(step.sort));
            QTRY_VERIFY2(parts->page() != QLatin1String("loadingPage"), qPrintable(name));
            QVERIFY2(lastArgs(step.function) == step.args, qPrintable(name));
            const QJsonObject saved = windowtest::readSettings();
            // Browse modes are saved as the picker's index, unlike the sort below.
            QCOMPARE(saved.value("BrowseMode").toInt(), parts->browse->currentIndex());
            QCOMPARE(saved.value("SortOrder").toInt(), step.savedSort);
        }
    }

    // Each row activates index 1. Authors and series drill by id, 102, while a tag drills through
    // a search by its name, "tag 2". The sort is 0 after the mode change, hence not descending in
    // all three drills.
    void activatingARow_data()
    {
        QTest::addColumn<QString>("browse");
        QTest::addColumn<QString>("function");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("drills");
        QTest::newRow("author") << "Author"
                                << "lorvane_browse" << QStringList{"author_books:102", "false", "true"} << true;
        QTest::newRow("series") << "Series"
                                << "lorvane_browse" << QStringList{"series_books:102", "false", "true"} << true;
        QTest::newRow("tag") << "Tags"
                             << "lorvane_search" << QStringList{R"({"sort_descending":false,"tag":"tag 2"})"} << true;
        QTest::newRow("book asks for its details") << "Books"
                                                   << "lorvane_book_detail" << QStringList{"2"} << false;
    }

    // A group row drills in and shows "‹ Back"; a book row asks for its
    // details and leaves the button alone. Back returns to the root.
    void activatingARow()
    {
        QFETCH(QString, browse);
        QFETCH(QString, function);
        QFETCH(QStringList, args);
        QFETCH(bool, drills);

        open(configured());
        parts->browse->setCurrentText(browse);
        QTRY_COMPARE(parts->page(), QStringLiteral("gridView"));
        QTRY_COMPARE(parts->rows(), 3);
        // Taken once the root rows are in, so that the gesture alone accounts for the one extra
        // call expected below.
        const std::size_t callsBefore = fakecore::calls().size();

        // A book's details open in their own window.
        QString detailsTitle;
        if (!drills) {
            // Armed before the double click so that the watcher is already waiting when the dialog
            // opens. It notes the title and then closes the dialog, or the modal window would stay
            // in the way.
            dialogtest::whenModal(this, [&](QWidget* modal) {
                detailsTitle = modal->windowTitle();
                qobject_cast<QDialog*>(modal)->reject();
            });
        }
        parts->activate(parts->gridView, 1);
        QTRY_COMPARE(fakecore::calls().size(), callsBefore + 1);
        std::vector<std::string> expected;
        for (const QString& arg : args)
            expected.push_back(arg.toStdString());
        QVERIFY(lastArgs(function.toStdString()) == expected);
        QTRY_VERIFY(parts->page() != QLatin1String("loadingPage"));
        QTRY_COMPARE(parts->backShown(), drills);
        if (!drills) {
            QTRY_COMPARE(detailsTitle, QStringLiteral("Book Details"));
            return;
        }
        QCOMPARE(parts->back->text(), QStringLiteral("‹ Back"));
        QCOMPARE(parts->counts->text(), QStringLiteral("2 books"));

        QTest::mouseClick(parts->back, Qt::LeftButton);
        QTRY_VERIFY(!parts->backShown());
        QCOMPARE(parts->back->text(), QStringLiteral("Library"));
        // Three rows mean the root list is back, as the drill showed two.
        QTRY_COMPARE(parts->rows(), 3);
        QTRY_VERIFY(parts->page() != QLatin1String("loadingPage"));
        QVERIFY(parts->titleAt(0).startsWith(browse == QLatin1String("Tags") ? "tag" : browse));
    }

    // The status line tells which load was applied last. A drill ends in its own "2 books", a
    // details request lets the released load write "3 authors", and after a failed load with no
    // drill the old "3 series" remains.
    void staleRowsActAsWhatTheyAre_data()
    {
        QTest::addColumn<QString>("shown");  // the browse mode whose rows are on screen
        QTest::addColumn<QString>("picked"); // its load still runs, or failed
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("gesture"); // a double click, or the menu item chosen; "" expects no menu
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QString>("statusLine");

        const QString doubleClick = QStringLiteral("double click");
        QTest::newRow("author tile double-clicked during a books load")
            << "Author"
            << "Books" << false << doubleClick << QStringList{"browse author_books:102"} << "2 books";
        QTest::newRow("tag tile double-clicked during a books load")
            << "Tags"
            << "Books" << false << doubleClick << QStringList{R"(search {"sort_descending":false,"tag":"tag 2"})"}
            << "2 books";
        QTest::newRow("book double-clicked during an author load")
            << "Books"
            << "Author" << false << doubleClick << QStringList{"details of book 2"} << "3 authors";
        QTest::newRow("series tile double-clicked after a failed books load")
            << "Series"
            << "Books" << true << doubleClick << QStringList{"browse series_books:102"} << "2 books";
        QTest::newRow("author tile right-clicked during a books load")
            << "Author"
            << "Books" << false << "" << QStringList{} << "3 books";
        QTest::newRow("book's Show Details during an author load")
            << "Books"
            << "Author" << false << "Show Details" << QStringList{"details of book 2"} << "3 authors";
        // The released load would write "3 authors", but a device message is protected against
        // counts lines and stays.
        QTest::newRow("book's Open on Kobo during an author load")
            << "Books"
            << "Author" << false << "Open on Kobo" << QStringList{"open book 2"} << "Opened on Kobo: Book 2";
        QTest::newRow("series tile right-clicked after a failed books load")
            << "Series"
            << "Books" << true << "" << QStringList{} << "3 series";
    }

    // The rows on screen belong to the last load that was applied, also
    // while the picker's own load runs (the toggles show them at once) or
    // after it failed. A row is read as what that load made it: a group
    // drills into itself, a book asks for its own details or opens on the
    // device, and group rows have no menu. The picker stays as it was set.
    void staleRowsActAsWhatTheyAre()
    {
        QFETCH(QString, shown);
        QFETCH(QString, picked);
        QFETCH(bool, fails);
        QFETCH(QString, gesture);
        QFETCH(QStringList, requests);
        QFETCH(QString, statusLine);

        fakecore::setAnswer("lorvane_open_on_kobo", envelope(QJsonObject{{"status", "opened"}, {"path", "/x"}}));
        // The list is in the order of the saved mode numbers, so "Series" gives 2. The window then
        // opens directly in the mode whose rows are to become stale.
        const int shownMode = QStringList{"Books", "Author", "Series", "Tags"}.indexOf(shown);
        open(configured({{"BrowseMode", shownMode}, {"KoboIp", "127.0.0.2"}, {"KoboHandoffPromptDone", true}}));
        QTRY_COMPARE(parts->rows(), 3);
        const QString staleTitle = parts->titleAt(1);

        const std::string load = picked == QLatin1String("Books") ? "lorvane_books" : "lorvane_browse";
        const std::size_t loadsBefore = fakecore::callsOf(load).size();
        bool boxCancelled = false;
        if (fails) {
            // Replaces the answer only after the start-up load is done, so the rows to be tested
            // are on screen before the next load fails.
            fakecore::setAnswer(load, errorEnvelope(QStringLiteral("the library is being written by another program")));
            dialogtest::whenModal(this, [&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                QVERIFY(box);
                box->button(QMessageBox::Cancel)->click();
                boxCancelled = true;
            });
        } else {
            fakecore::hold(load);
        }
        parts->browse->setCurrentText(picked);
        if (fails) {
            QTRY_VERIFY(boxCancelled);
            QTRY_COMPARE(parts->page(), QStringLiteral("gridView"));
        } else {
            // The held load must be in the record before callsBefore is taken, or it would be
            // counted among the gesture's requests.
            QVERIFY(fakecore::waitForCalls(load, loadsBefore + 1));
            QCOMPARE(parts->page(), QStringLiteral("loadingPage"));
            // The loading page hides the old rows; the toggle brings them back while the load is
            // still held.
            QTest::mouseClick(parts->grid, Qt::LeftButton);
            QCOMPARE(parts->page(), QStringLiteral("gridView"));
        }
        QCOMPARE(parts->titleAt(1), staleTitle);

        QStringList dialogs;
        // Closes the details dialog if one opens. In rows that open none, the watcher is still
        // waiting at the end and cleanup() removes it.
        dialogtest::whenModal(this, [&](QWidget* modal) {
            dialogs << modal->windowTitle();
            qobject_cast<QDialog*>(modal)->reject();
        });
        const std::size_t callsBefore = fakecore::calls().size();
        if (gesture == QLatin1String("double click")) {
            parts->activate(parts->gridView, 1);
        } else {
            QStringList items;
            whenPopup(this, [&](QMenu* menu) {
                items = actionTexts(menu->actions());
                // No menu is expected for an empty gesture. If one opens all the same, its items
                // are noted and it is closed, so the comparison below fails instead of the test
                // hanging.
                if (gesture.isEmpty())
                    menu->close();
                else
                    choose(menu, gesture);
            });
            contextMenuAt(parts->gridView, centreOfRow(parts->gridView, 1));
            const QStringList menuItems =
                gesture.isEmpty() ? QStringList()
                                  : QStringList{QStringLiteral("Show Details"), QStringLiteral("Open on Kobo")};
            QCOMPARE(items, menuItems);
        }
        // Released only after the gesture, so the row was acted on while the picker's load was
        // still running.
        if (!fails)
            fakecore::release(load);

        QTRY_COMPARE(requestsSince(callsBefore), requests);
        QTRY_COMPARE(parts->counts->text(), statusLine);
        if (requests.value(0).startsWith(QLatin1String("details")))
            QTRY_COMPARE(dialogs, QStringList{"Book Details"});
        // The same comparison as before the status line settled, made again to catch a second
        // request that arrives late.
        QCOMPARE(requestsSince(callsBefore), requests);
        QCOMPARE(parts->browse->currentText(), picked);
        // value(0) gives an empty string for an empty list, so rows without requests count as not
        // drilling.
        const bool drills = requests.value(0).startsWith(QLatin1String("browse"))
                            || requests.value(0).startsWith(QLatin1String("search"));
        QCOMPARE(parts->backShown(), drills);
        if (drills)
            QCOMPARE(parts->back->text(), QStringLiteral("‹ Back"));
    }

    void deviceMessageProtection_data()
    {
        QTest::addColumn<QString>("clearedBy");
        QTest::addColumn<QString>("nextCounts");
        QTest::newRow("browse mode change") << "browse"
                                            << "3 authors";
        QTest::newRow("reload") << "reload"
                                << "3 books";
        QTest::newRow("back") << "back"
                              << "3 books";
        QTest::newRow("empty device message") << "empty"
                                              << "3 books";
    }

    // A device message stays while loads finish and plain notices arrive;
    // the actions that leave the view, or an empty device message, lift the
    // protection, and the next counts line replaces it.
    void deviceMessageProtection()
    {
        QFETCH(QString, clearedBy);
        QFETCH(QString, nextCounts);
        open(configured());
        QTRY_COMPARE(parts->counts->text(), QStringLiteral("3 books"));

        status(QStringLiteral("Kobo failed: no route\nCheck the address\n"), true, false);
        // Each line break becomes one space and nothing is trimmed, so the final break leaves a
        // space at the end.
        const QString shown = QStringLiteral("Kobo failed: no route Check the address ");
        QCOMPARE(parts->counts->text(), shown);
        QCOMPARE(parts->counts->styleSheet(), QStringLiteral("color: orange"));

        status(QStringLiteral("plain notice"), false, true);
        QCOMPARE(parts->counts->text(), shown);
        // A sort change keeps the protection: its counts line is not shown.
        parts->sort->setCurrentText(QStringLiteral("Newest"));
        // Seeing the second books call proves that the sort change did load; without it, an
        // unchanged message would prove nothing.
        QTRY_COMPARE(fakecore::callsOf("lorvane_books").size(), 2u);
        QTRY_VERIFY(parts->page() != QLatin1String("loadingPage"));
        QCOMPARE(parts->counts->text(), shown);

        if (clearedBy == QLatin1String("browse")) {
            parts->browse->setCurrentText(QStringLiteral("Author"));
        } else if (clearedBy == QLatin1String("reload")) {
            parts->toolAction(QStringLiteral("Reload"))->trigger();
        } else if (clearedBy == QLatin1String("back")) {
            // The window is at the root, where the back button is not shown, so the slot is called
            // by name instead of being clicked.
            QVERIFY(QMetaObject::invokeMethod(window.get(), "onLibraryBack"));
        } else {
            status(QString(), true, true);
            QCOMPARE(parts->counts->text(), QString());
            // An empty device message clears the line but loads nothing, so a sort change has to
            // bring the next counts line. It must differ from "Newest", set above, to cause a
            // load.
            parts->sort->setCurrentText(QStringLiteral("Oldest"));
        }
        QTRY_COMPARE(parts->counts->text(), nextCounts);
        QCOMPARE(parts->counts->styleSheet(), QStringLiteral("color: gray"));
    }

    void deviceMessageColours()
    {
        open(configured());
        status(QStringLiteral("Opened on Kobo"), true, true);
        QCOMPARE(parts->counts->styleSheet(), QStringLiteral("color: green"));
        status(QStringLiteral("line\none"), false, true);
        QCOMPARE(parts->counts->text(), QStringLiteral("Opened on Kobo"));
        // An empty device message lifts the protection with `ok` false as well;
        // deviceMessageProtection() passes true. The same plain notice that was dropped before is
        // now shown, its line break turned into a space.
        status(QString(), true, false);
        status(QStringLiteral("line\none"), false, true);
        QCOMPARE(parts->counts->text(), QStringLiteral("line one"));
        QCOMPARE(parts->counts->styleSheet(), QStringLiteral("color: gray"));
    }

    // Four tiles and a scroll bar wide, whatever is asked of it.
    void fixedWidth()
    {
        open(configured());
        // The scroll bar's width comes from the window's style, so the expected total follows
        // whatever style the test runs under.
        const int width = MainWindow::ContentWidth + window->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        QCOMPARE(window->width(), width);
        QCOMPARE(window->minimumWidth(), width);
        QCOMPARE(window->maximumWidth(), width);
        // Asks for 300 pixels too many: the width must not move while the height takes the 900
        // asked for.
        window->resize(width + 300, 900);
        QCOMPARE(window->width(), width);
        QCOMPARE(window->height(), 900);
        QCOMPARE(window->minimumHeight(), window->minimumSizeHint().height());
    }

    // The data folder is the settings file's folder, created before it is
    // handed to the desktop.
    void openDataFolder()
    {
        open(configured());
        const QString folder = QFileInfo(settingsFilePath()).absolutePath();
        // open() has just written the settings file here, so the folder exists and is removed on
        // purpose. Finding it again at the end shows that the slot created it.
        QVERIFY(QDir(folder).removeRecursively());
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        QVERIFY(QMetaObject::invokeMethod(window.get(), "onOpenDataFolder"));
        // The handler is registered for the whole process and points at `catcher`, a local object,
        // so it is removed before the function ends.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc include after it is
// required because the Q_OBJECT classes are declared in this source file and not in a header.
QTEST_MAIN(TestMainWindowFake)
#include "test_main_window_fake.moc"
