/*
 * Drives a real SearchDialog with simulated keys and clicks while browse and search calls are
 * answered by scripted replies. The dialog's lists arrive from worker threads, so the tests wait
 * on the recorded calls, the thread pool or the event loop before they check anything. The fake
 * core's handlers, holds and call log are shared state, which is reset before each test and
 * drained after it. Holding a browse call open lets a test act between the request and the arrival
 * of its list.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>

#include <memory>
#include <string>

#include "AppSettings.h"
#include "CoreClient.h"
#include "LorvaneStore.h"
#include "SearchDialog.h"
#include "dialog_test_support.h"
#include "fake_core.h"

// The search form over the tests' stand-in core: its pickers, the request
// the core finally receives, and the form's refusal of an empty search.

using dialogtest::BoxAnswerer;

namespace {

// Builds a successful browse reply with ids counted from 1, so {"Dune"} becomes
// {"ok":[{"book_count":1,"id":1,"name":"Dune"}]}.
std::string names(const QStringList& list)
{
    QJsonArray rows;
    int id = 1;
    for (const QString& name : list)
        rows.append(QJsonObject{{"id", id++}, {"name", name}, {"book_count", 1}});
    return QJsonDocument(QJsonObject{{"ok", rows}}).toJson(QJsonDocument::Compact).toStdString();
}

// The second argument selects the list. Any other mode yields an error reply, so an unexpected
// request cannot pass as an empty list.
fakecore::Answer browseAnswer(const fakecore::Call& call)
{
    if (call.args.at(1) == "series")
        return names({"Foundation", "Dune"});
    if (call.args.at(1) == "tags")
        return names({"Espionage", "Classics"});
    return std::string(R"({"error":"unexpected mode"})");
}

// The directory need not exist, because browseAnswer looks only at the mode and never at the
// library.
AppSettings localLibrary()
{
    AppSettings settings;
    settings.librarySource = QStringLiteral("local");
    settings.localLibraryDir = QStringLiteral("/library");
    return settings;
}

// Borrowed pointers to the dialog's child widgets, found by object name; they are valid only while
// the dialog lives. The button box must exist, since its OK button is fetched during construction.
struct Form {
    explicit Form(SearchDialog& d)
        : query(d.findChild<QLineEdit*>(QStringLiteral("queryEdit")))
        , title(d.findChild<QLineEdit*>(QStringLiteral("titleEdit")))
        , author(d.findChild<QLineEdit*>(QStringLiteral("authorEdit")))
        , series(d.findChild<QComboBox*>(QStringLiteral("seriesCombo")))
        , tag(d.findChild<QComboBox*>(QStringLiteral("tagCombo")))
        , search(d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok))
    {
    }
    QLineEdit* query;
    QLineEdit* title;
    QLineEdit* author;
    QComboBox* series;
    QComboBox* tag;
    QPushButton* search;
};

QStringList itemsOf(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

} // namespace

class TestSearchDialog : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        fakecore::reset();
        fakecore::setHandler("lorvane_browse", browseAnswer);
    }
    void cleanup()
    {
        // Release comes before the wait: a test that fails while browse is held would otherwise
        // leave a worker blocked, and waitForDone would not return.
        fakecore::release("lorvane_browse");
        QThreadPool::globalInstance()->waitForDone();
    }

    void picksAndTypedTextReachTheCore();
    void typedPickerTextSurvivesTheLists();
    void emptyFormIsRefused_data();
    void emptyFormIsRefused();
    void unreadableLibraryLeavesPickersEmpty();
    void closingBeforeTheListsDropsThem();
};

void TestSearchDialog::picksAndTypedTextReachTheCore()
{
    const AppSettings settings = localLibrary();
    SearchDialog dialog(settings);
    dialog.show();
    Form form(dialog);
    QVERIFY(form.search);
    QCOMPARE(form.search->text(), QStringLiteral("Search"));

    // Only the tag list is waited for. The series check right after it relies on series being
    // requested and delivered first, the order the recorded calls confirm below.
    QTRY_COMPARE(itemsOf(form.tag), (QStringList{"Espionage", "Classics"}));
    QCOMPARE(itemsOf(form.series), (QStringList{"Foundation", "Dune"}));
    // Both lists were asked for with the dialog's library, in plain order.
    const auto browses = fakecore::callsOf("lorvane_browse");
    QCOMPARE(browses.size(), std::size_t(2));
    const std::string source = librarySourceJson(settings, false).toStdString();
    QCOMPARE(browses[0].args, (std::vector<std::string>{source, "series", "false", "false"}));
    QCOMPARE(browses[1].args, (std::vector<std::string>{source, "tags", "false", "false"}));
    // Nothing is picked once the lists are in.
    QCOMPARE(form.series->currentText(), QString());
    // A QComboBox normally selects the first item added to an empty box, so -1 shows that filling
    // the list did not turn into a search criterion.
    QCOMPARE(form.tag->currentIndex(), -1);

    QTest::keyClicks(form.title, QStringLiteral("  "));
    QTest::keyClicks(form.author, QStringLiteral("Asimov"));
    // "Robots " matches no list entry and ends in a space, so it covers both free text in a picker
    // and the absence of trimming.
    QTest::keyClicks(form.series->lineEdit(), QStringLiteral("Robots "));
    form.tag->setCurrentIndex(0);
    QTest::mouseClick(form.search, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    // The store adds the order; everything else is as typed.
    fakecore::setAnswer("lorvane_search", R"({"ok":[]})");
    LorvaneStore store;
    store.setSettings(settings);
    store.runSearch(dialog.params());
    // runSearch hands the call to another thread, so its arguments can be read only once the call
    // is recorded.
    QVERIFY(fakecore::waitForCalls("lorvane_search", 1));
    const auto search = fakecore::callsOf("lorvane_search").at(0);
    QCOMPARE(search.args.at(0), source);
    const QJsonObject sent = QJsonDocument::fromJson(QByteArray::fromStdString(search.args.at(1))).object();
    // Whole objects are compared, so a missing or additional key fails too; key order does not
    // matter.
    const QJsonObject expected{{"query", ""},         {"title", "  "},      {"author", "Asimov"},
                               {"series", "Robots "}, {"tag", "Espionage"}, {"sort_descending", false}};
    QCOMPARE(sent, expected);
    // The local store must outlive the worker that serves it, so the pool is drained before the
    // store goes out of scope.
    QThreadPool::globalInstance()->waitForDone();
}

// The lists arrive while the user is already typing into the pickers.
void TestSearchDialog::typedPickerTextSurvivesTheLists()
{
    // The hold is set before the dialog exists, so no list can slip in ahead of the typing.
    fakecore::hold("lorvane_browse");
    SearchDialog dialog(localLibrary());
    dialog.show();
    Form form(dialog);
    QVERIFY(fakecore::waitForCalls("lorvane_browse", 1));

    QTest::keyClicks(form.series->lineEdit(), QStringLiteral("Found"));
    QTest::keyClicks(form.tag->lineEdit(), QStringLiteral("spy"));
    fakecore::release("lorvane_browse");
    QTRY_COMPARE(form.tag->count(), 2);
    QCOMPARE(form.series->count(), 2);

    QCOMPARE(form.series->currentText(), QStringLiteral("Found"));
    QCOMPARE(form.tag->currentText(), QStringLiteral("spy"));
    // "Found" is a prefix of "Foundation", yet the arriving list must neither complete it nor
    // select that entry.
    QCOMPARE(form.series->currentIndex(), -1);
    QCOMPARE(dialog.params().value("series").toString(), QStringLiteral("Found"));
    QCOMPARE(dialog.params().value("tag").toString(), QStringLiteral("spy"));
}

void TestSearchDialog::emptyFormIsRefused_data()
{
    QTest::addColumn<QString>("blank");
    QTest::newRow("empty") << QString();
    QTest::newRow("spaces and tabs") << QStringLiteral(" \t ");
}

void TestSearchDialog::emptyFormIsRefused()
{
    QFETCH(QString, blank);
    SearchDialog dialog(localLibrary());
    dialog.show();
    Form form(dialog);
    // Waiting for the lists first keeps a late arrival from touching the text set below.
    QTRY_COMPARE(form.tag->count(), 2);
    for (QLineEdit* edit : {form.query, form.title, form.author, form.series->lineEdit(), form.tag->lineEdit()})
        edit->setText(blank);

    // Installed before the click, because a modal message box would keep mouseClick from returning
    // until something answers it.
    BoxAnswerer boxes(&dialog);
    QTest::mouseClick(form.search, Qt::LeftButton);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].title, QStringLiteral("Search"));
    QCOMPARE(boxes.seen[0].text, QStringLiteral("Fill at least one field."));
    // Rejected is also the result of a dialog that was never closed, so visibility is what proves
    // the form stayed open.
    QVERIFY(dialog.isVisible());
    QCOMPARE(form.title->text(), blank);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void TestSearchDialog::unreadableLibraryLeavesPickersEmpty()
{
    fakecore::setAnswer("lorvane_browse", R"({"error":"Library folder not found: /library"})");
    SearchDialog dialog(AppSettings{});
    dialog.show();
    Form form(dialog);
    BoxAnswerer boxes(&dialog);
    // Two calls are expected: the failure of one list does not stop the other from being
    // requested.
    QVERIFY(fakecore::waitForCalls("lorvane_browse", 2));
    QThreadPool::globalInstance()->waitForDone();
    // The pickers start out empty, so the counts mean something only after the event loop has had
    // time to deliver the failed replies.
    QTest::qWait(100);
    QCOMPARE(form.series->count(), 0);
    QCOMPARE(form.tag->count(), 0);
    QCOMPARE(boxes.seen.size(), 0);

    QTest::keyClicks(form.query, QStringLiteral("tag:espionage"));
    QTest::mouseClick(form.search, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.params().value("query").toString(), QStringLiteral("tag:espionage"));
}

void TestSearchDialog::closingBeforeTheListsDropsThem()
{
    fakecore::hold("lorvane_browse");
    // Held by pointer so the dialog can be destroyed in mid-test, while its browse call is still
    // blocked.
    auto dialog = std::make_unique<SearchDialog>(localLibrary());
    dialog->show();
    QVERIFY(fakecore::waitForCalls("lorvane_browse", 1));
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    dialog.reset();
    // Releasing only after the destruction makes the reply arrive for a dialog that is gone.
    // Nothing is asserted afterwards; the test passes if the late result is dropped without a
    // crash.
    fakecore::release("lorvane_browse");
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50); // a hand-over still queued would land here
}

// Supplies a main with a QApplication, which widgets require. The moc include follows because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestSearchDialog)
#include "test_search_dialog.moc"
