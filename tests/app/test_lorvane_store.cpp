/*
 * Drives a LorvaneStore against a fake core that records calls and gives prepared JSON answers,
 * then checks the calls sent, the rows in the model and the signals emitted. A typical test sets
 * an answer, calls the store, waits until loading is reported as over and looks at the model and
 * the spies. To act in the middle of a load, a test holds a core function, asks the store for
 * something else and then releases the call. init and cleanup give each test method a new store,
 * new spies and a reset fake.
 */
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <functional>
#include <memory>

#include "AppSettings.h"
#include "LorvaneStore.h"
#include "SortTrace.h"
#include "fake_core.h"

using Mode = LorvaneStore::Mode;
using Sort = LorvaneStore::Sort;

namespace {

// Wraps a successful answer under `ok`; the error test builds its own object with `error` instead.
std::string envelope(const QJsonValue& payload)
{
    return QJsonDocument(QJsonObject{{"ok", payload}}).toJson(QJsonDocument::Compact).toStdString();
}

// Ids start at 1 and rows at 0, so row 0 is `Book 1`. The prefix goes into title and path, which
// shows which of two answers reached the model.
std::string books(int count, const QString& prefix = QStringLiteral("Book"))
{
    QJsonArray rows;
    for (int i = 1; i <= count; ++i)
        rows.append(QJsonObject{{"id", i},
                                {"title", QStringLiteral("%1 %2").arg(prefix).arg(i)},
                                {"author", "Author"},
                                {"path", QStringLiteral("/lib/%1/%2").arg(prefix).arg(i)},
                                {"has_cover", true}});
    return envelope(rows);
}

// Ids start at 101, the id that countsTextFollowsTheView drills into as `Series 1`.
std::string groups(int count, const QString& prefix)
{
    QJsonArray rows;
    for (int i = 1; i <= count; ++i)
        rows.append(QJsonObject{{"id", 100 + i},
                                {"name", QStringLiteral("%1 %2").arg(prefix).arg(i)},
                                {"book_count", i},
                                {"first_book_path", QStringLiteral("/lib/%1/first").arg(i)}});
    return envelope(rows);
}

// Unlike groups(), these rows carry no first_book_path, which is why tagRowsNeverAskForCovers can
// expect an empty path.
std::string tags(int count)
{
    QJsonArray rows;
    for (int i = 1; i <= count; ++i)
        rows.append(QJsonObject{{"id", i}, {"name", QStringLiteral("tag%1").arg(i)}, {"book_count", 3}});
    return envelope(rows);
}

// The arguments of the last call of `function`, the source text left out.
std::vector<std::string> lastArgs(const std::string& function)
{
    const auto all = fakecore::callsOf(function);
    // No call gives an empty list. It cannot pass for a match, as each list the tests expect has
    // at least one argument.
    if (all.empty())
        return {};
    return {all.back().args.begin() + 1, all.back().args.end()};
}

QString lastSource(const std::string& function)
{
    const auto all = fakecore::callsOf(function);
    // Empty when there was no call, so a test that looks for absent text has to know from
    // elsewhere that the call took place.
    return all.empty() ? QString() : QString::fromStdString(all.back().args.front());
}

QStringList traceLines()
{
    QFile file(SortTrace::defaultPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestLorvaneStore : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LorvaneStore> store;
    // idle() reads the last value this spy caught. Without a signal it is false, so a wait cannot
    // end before the first load starts. After an earlier load it relies on the store reporting the
    // new start before its method returns; otherwise the old `false` would still be last.
    std::unique_ptr<QSignalSpy> loadingSpy;
    std::unique_ptr<QSignalSpy> countsSpy;

    // True once the loads started so far have all ended.
    bool idle() const { return !loadingSpy->isEmpty() && !loadingSpy->last().at(0).toBool(); }

    QString titleAt(int row) const { return store->model()->index(row).data(BookModel::TitleRole).toString(); }

private slots:
    // The trace file outlives a run; each run reads only its own lines.
    void initTestCase() { QFile::remove(SortTrace::defaultPath()); }

    void init()
    {
        fakecore::reset();
        store = std::make_unique<LorvaneStore>();
        // Connected after construction, so the counts in the tests leave out anything the
        // constructor emits.
        loadingSpy = std::make_unique<QSignalSpy>(store.get(), &LorvaneStore::loadingChanged);
        countsSpy = std::make_unique<QSignalSpy>(store.get(), &LorvaneStore::countsChanged);
    }

    // The order matters: a call still held would keep waitForDone waiting without end, so the
    // release comes first. The store goes last, when no pool thread is running any more.
    void cleanup()
    {
        fakecore::reset(); // also lets every held call go
        QThreadPool::globalInstance()->waitForDone();
        countsSpy.reset();
        loadingSpy.reset();
        store.reset();
    }

    // What each view asks the core for; the last call counts, so a view
    // reached in two steps may load twice.
    void eachViewSendsItsCall()
    {
        // One way to reach a view and the call it must end in; `args` leaves out the source text,
        // as lastArgs does.
        struct Case {
            const char* name;
            std::function<void(LorvaneStore&)> act;
            std::string function;
            std::vector<std::string> args;
        };
        // The expected lists show how a sort becomes flags. For lorvane_books the second argument
        // is true for Z-A and oldest, the third for by author, the fourth for newest and oldest:
        // oldest gives `true, false, true`, newest `false, false, true`. lorvane_browse takes a
        // view key, then a flag for descending and one for by author.
        const QList<Case> cases = {
            {"books by author", [](LorvaneStore& s) { s.reload(); }, "lorvane_books", {"", "false", "true", "false"}},
            {"books Z-A",
             [](LorvaneStore& s) {
                 s.presetModeSort(Mode::Books, Sort::ZtoA);
                 s.reload();
             },
             "lorvane_books",
             {"", "true", "false", "false"}},
            {"books newest",
             [](LorvaneStore& s) {
                 s.presetModeSort(Mode::Books, Sort::Newest);
                 s.reload();
             },
             "lorvane_books",
             {"", "false", "false", "true"}},
            {"books oldest",
             [](LorvaneStore& s) {
                 s.presetModeSort(Mode::Books, Sort::Oldest);
                 s.reload();
             },
             "lorvane_books",
             {"", "true", "false", "true"}},
            {"authors Z-A",
             [](LorvaneStore& s) {
                 s.presetModeSort(Mode::Authors, Sort::ZtoA);
                 s.reload();
             },
             "lorvane_browse",
             {"authors", "true", "false"}},
            {"setMode resets the sort",
             [](LorvaneStore& s) {
                 // The preset alone would send `true` as the first flag; the `false` expected
                 // below shows that setMode dropped it.
                 s.presetModeSort(Mode::Books, Sort::ZtoA);
                 s.setMode(Mode::Authors);
             },
             "lorvane_browse",
             {"authors", "false", "false"}},
            {"series by author",
             [](LorvaneStore& s) {
                 s.presetModeSort(Mode::Series, Sort::ByAuthor);
                 s.reload();
             },
             "lorvane_browse",
             {"series", "false", "true"}},
            {"tags Z-A",
             [](LorvaneStore& s) {
                 s.presetModeSort(Mode::Tags, Sort::ZtoA);
                 s.reload();
             },
             "lorvane_browse",
             {"tags", "true", "false"}},
            {"author drill",
             [](LorvaneStore& s) { s.drillAuthor(7, "Ann"); },
             "lorvane_browse",
             {"author_books:7", "false", "true"}},
            {"setSort in a series drill",
             [](LorvaneStore& s) {
                 // The key stays `series_books:9` after the sort, so sorting does not leave the
                 // drill.
                 s.drillSeries(9, "Saga");
                 s.setSort(Sort::ZtoA);
             },
             "lorvane_browse",
             {"series_books:9", "true", "false"}},
            {"tag drill is a search of tag and order only",
             [](LorvaneStore& s) { s.drillTag("sf"); },
             "lorvane_search",
             {R"({"sort_descending":false,"tag":"sf"})"}},
            {"search replaces sort_descending",
             [](LorvaneStore& s) {
                 // The caller passes true but A-Z needs false, so the store's own sort wins. The
                 // JSON is compared as text, so the alphabetical order of its keys counts too.
                 s.presetModeSort(Mode::Books, Sort::AtoZ);
                 s.runSearch({{"query", "x"}, {"sort_descending", true}});
             },
             "lorvane_search",
             {R"({"query":"x","sort_descending":false})"}},
            {"setSort in a search repeats it",
             [](LorvaneStore& s) {
                 s.runSearch({{"title", "y"}});
                 s.setSort(Sort::Oldest);
             },
             "lorvane_search",
             {R"({"sort_descending":true,"title":"y"})"}},
            {"setSort after exitDrill loads the root",
             [](LorvaneStore& s) {
                 s.drillAuthor(7, "Ann");
                 s.exitDrill();
                 s.setSort(Sort::AtoZ);
             },
             "lorvane_books",
             {"", "false", "false", "false"}},
            {"detail", [](LorvaneStore& s) { s.requestDetail(42); }, "lorvane_book_detail", {"42"}},
        };
        for (const Case& c : cases) {
            // Qt runs cleanup and init around the whole method, not around each case, so they are
            // called here to clear recorded calls and the sort of the case before.
            cleanup();
            init();
            c.act(*store);
            QTRY_VERIFY2(idle(), c.name);
            QVERIFY2(lastArgs(c.function) == c.args, c.name);
            QVERIFY2(!lastSource(c.function).contains("fresh"), c.name);
        }
    }

    // A mode switch while book rows load: the book rows are never read as
    // author groups; the authors load once the books load has ended.
    void aViewChangedDuringALoadIsLoadedAfterIt()
    {
        fakecore::setAnswer("lorvane_books", books(2));
        fakecore::setAnswer("lorvane_browse", groups(3, "Author"));
        // The hold fixes the order of events: waitForCalls returns once the books call has been
        // made, and that call cannot end before the release.
        fakecore::hold("lorvane_books");
        store->reload();
        QVERIFY(fakecore::waitForCalls("lorvane_books", 1));

        store->setMode(Mode::Authors);
        // Lets queued events run first, so that a second start waiting in the queue would show in
        // the checks below.
        QCoreApplication::processEvents();
        QCOMPARE(loadingSpy->count(), 1); // no second start while one runs
        QVERIFY(fakecore::callsOf("lorvane_browse").empty());

        fakecore::release("lorvane_books");
        QTRY_VERIFY(idle());
        // One start and one end cover both loads: loading does not drop to false between them.
        QCOMPARE(loadingSpy->count(), 2);
        QCOMPARE(fakecore::callsOf("lorvane_books").size(), 1u);
        QCOMPARE(fakecore::callsOf("lorvane_browse").size(), 1u);
        // Three rows are the groups; the books answer would have given two.
        QCOMPARE(store->model()->rowCount(), 3);
        QCOMPARE(titleAt(0), QStringLiteral("Author 1"));
        // The books answer sends no counts line of its own, so listeners hear only of the view
        // that was asked for last.
        QCOMPARE(countsSpy->count(), 1);
        QCOMPARE(countsSpy->last().at(0).toString(), QStringLiteral("3 authors"));
        QVERIFY(!store->showingBooks());
    }

    // A long list is read a slice at a time: every row arrives, in order,
    // and the load still ends with one counts line and one end of loading.
    void aLongListArrivesWhole()
    {
        constexpr int count = 30000;
        fakecore::setAnswer("lorvane_books", books(count));
        store->reload();
        QTRY_VERIFY(idle());
        QCOMPARE(loadingSpy->count(), 2);
        QCOMPARE(store->model()->rowCount(), count);
        QCOMPARE(titleAt(0), QStringLiteral("Book 1"));
        // Row 15000 must hold `Book 15001`. Together with the first and last rows this shows up
        // lost or shifted slices.
        QCOMPARE(titleAt(count / 2), QStringLiteral("Book %1").arg(count / 2 + 1));
        QCOMPARE(titleAt(count - 1), QStringLiteral("Book %1").arg(count));
        QCOMPARE(countsSpy->count(), 1);
        QCOMPARE(countsSpy->last().at(0).toString(), QStringLiteral("%1 books").arg(count));
    }

    // A sort click during a load is not lost: the rows end up in the order
    // the picker shows.
    void aSortClickDuringALoadIsApplied()
    {
        // Here index 0 is the source, so args[2] is the flag that is true for Z-A. The titles then
        // tell which order the core was asked for.
        fakecore::setHandler("lorvane_books", [](const fakecore::Call& call) {
            return books(2, call.args[2] == "true" ? "Desc" : "Asc");
        });
        fakecore::hold("lorvane_books");
        store->reload();
        QVERIFY(fakecore::waitForCalls("lorvane_books", 1));
        store->setSort(Sort::ZtoA);
        fakecore::release("lorvane_books");
        QTRY_VERIFY(idle());

        // One call from before the click and one for the new order.
        QCOMPARE(fakecore::callsOf("lorvane_books").size(), 2u);
        QVERIFY(lastArgs("lorvane_books") == (std::vector<std::string>{"", "true", "false", "false"}));
        QCOMPARE(titleAt(0), QStringLiteral("Desc 1"));
        QCOMPARE(countsSpy->count(), 1);
    }

    // The running call has already been sent without the flag, so the store has to remember it for
    // the next load and then drop it again, as the last reload checks.
    void freshIsKeptForTheNextLoad()
    {
        fakecore::hold("lorvane_books");
        store->reload();
        QVERIFY(fakecore::waitForCalls("lorvane_books", 1));
        store->reload(true);
        fakecore::release("lorvane_books");
        QTRY_VERIFY(idle());
        QCOMPARE(fakecore::callsOf("lorvane_books").size(), 2u);
        QVERIFY(lastSource("lorvane_books").contains(R"("fresh":"1")"));

        store->reload();
        // The two loads above gave one start and one end between them, and this reload adds
        // another pair: 2 + 2 = 4. Waiting for the number also proves that the new load has run.
        QTRY_COMPARE(loadingSpy->count(), 4);
        QVERIFY(!lastSource("lorvane_books").contains("fresh"));
    }

    // A detail asked for during a load follows it; it changes neither the
    // rows nor the counts line.
    void aDetailAskedDuringALoadFollowsIt()
    {
        fakecore::setAnswer("lorvane_books", books(3));
        fakecore::setAnswer("lorvane_book_detail", envelope(QJsonObject{{"id", 5},
                                                                        {"title", "Five"},
                                                                        {"author", "A"},
                                                                        {"series", "S"},
                                                                        {"series_index", 2.5},
                                                                        {"comments", "c"},
                                                                        {"tags", "x, y"},
                                                                        {"publisher", "P"},
                                                                        {"isbn", "978"}}));
        QSignalSpy details(store.get(), &LorvaneStore::detailReady);
        fakecore::hold("lorvane_books");
        store->reload();
        QVERIFY(fakecore::waitForCalls("lorvane_books", 1));
        // The request must return without calling the core, as the check below shows while the
        // books call is still held.
        store->requestDetail(5);
        QVERIFY(fakecore::callsOf("lorvane_book_detail").empty());
        fakecore::release("lorvane_books");
        QTRY_VERIFY(idle());

        QCOMPARE(loadingSpy->count(), 2);
        QCOMPARE(details.count(), 1);
        // QSignalSpy keeps signal arguments as QVariants, so the record has to be unpacked by its
        // type.
        const DetailItem detail = details.first().at(0).value<DetailItem>();
        QCOMPARE(detail.id, 5);
        QCOMPARE(detail.title, QStringLiteral("Five"));
        QCOMPARE(detail.seriesIndex, 2.5);
        QCOMPARE(detail.isbn, QStringLiteral("978"));
        QVERIFY(lastArgs("lorvane_book_detail") == std::vector<std::string>{"5"});
        // The detail goes out through its signal alone: the three rows stay, and the single counts
        // line is that of the books.
        QCOMPARE(store->model()->rowCount(), 3);
        QCOMPARE(countsSpy->count(), 1);
    }

    void anErrorIsTracedShortAndReportedWhole()
    {
        // A good load comes first, so that there are rows and a counts line for the error to leave
        // as they are.
        fakecore::setAnswer("lorvane_books", books(2));
        store->reload();
        QTRY_VERIFY(idle());
        QCOMPARE(countsSpy->count(), 1);

        QString message;
        // The numbers make each piece distinct, so a cut in the wrong place shows. Ten pieces of
        // 21 characters and two of 22 give 254, trimmed to 250, well past the 100 kept in the
        // trace.
        for (int i = 0; message.size() < 250; ++i)
            message += QStringLiteral("%1 share unreachable; ").arg(i);
        message.truncate(250);
        fakecore::setAnswer("lorvane_books", QJsonDocument(QJsonObject{{"error", message}}).toJson().toStdString());
        QSignalSpy errors(store.get(), &LorvaneStore::dbError);
        store->reload();
        QTRY_COMPARE(errors.count(), 1);

        QCOMPARE(errors.first().at(0).toString(), message);
        // contains() on the list matches whole lines, so a trace with more than 100 characters of
        // the message fails as well.
        QVERIFY(traceLines().contains(QStringLiteral("applyLoad kind=root ERROR ") + message.left(100)));
        QCOMPARE(store->model()->rowCount(), 2);
        QTRY_VERIFY(idle());
        QCOMPARE(countsSpy->count(), 1);
    }

    void tagRowsNeverAskForCovers()
    {
        fakecore::setAnswer("lorvane_browse", tags(2));
        store->setMode(Mode::Tags);
        QTRY_VERIFY(idle());
        QCOMPARE(store->model()->rowCount(), 2);
        // The spy has to be in place before the roles are read, because a request sent by that
        // reading is what it watches for.
        QSignalSpy asked(store->model(), &BookModel::coverNeeded);
        for (int row = 0; row < 2; ++row) {
            const QModelIndex index = store->model()->index(row);
            QVERIFY(index.data(BookModel::PathRole).toString().isEmpty());
            QVERIFY(!index.data(BookModel::TileCoverRole).isValid());
        }
        QCOMPARE(asked.count(), 0);
        QCOMPARE(store->countsText(), QStringLiteral("2 tags"));
    }

    void countsTextFollowsTheView()
    {
        fakecore::setAnswer("lorvane_books", books(4));
        fakecore::setAnswer("lorvane_search", books(6));
        // The browse views share one core function, so the key picks the answer; another key, such
        // as `series_books:101`, gets five books. The row counts 4, 2, 3, 5 and 6 all differ, so
        // text left over from the view before cannot pass.
        fakecore::setHandler("lorvane_browse", [](const fakecore::Call& call) {
            if (call.args[1] == "authors")
                return groups(2, "Author");
            if (call.args[1] == "series")
                return groups(3, "Series");
            return books(5);
        });

        // QTRY_VERIFY returns from the lambda, not from the test, so the comparison after it still
        // runs when the wait times out.
        const auto settle = [this] { QTRY_VERIFY(idle()); };
        store->reload();
        settle();
        QCOMPARE(store->countsText(), QStringLiteral("4 books"));
        QVERIFY(store->showingBooks());
        store->setMode(Mode::Authors);
        settle();
        QCOMPARE(store->countsText(), QStringLiteral("2 authors"));
        store->setMode(Mode::Series);
        settle();
        QCOMPARE(store->countsText(), QStringLiteral("3 series"));
        QCOMPARE(store->model()->index(0).data(BookModel::PathRole).toString(), QStringLiteral("/lib/1/first"));
        store->drillSeries(101, "Series 1");
        settle();
        QCOMPARE(store->countsText(), QStringLiteral("5 books"));
        QVERIFY(store->showingBooks());
        // Started from inside the series drill. The rows are books again but are counted as
        // `results`, so the search has to take precedence over the drill in the text.
        store->runSearch({{"query", "q"}});
        settle();
        QCOMPARE(store->countsText(), QStringLiteral("6 results"));
        QCOMPARE(countsSpy->last().at(0).toString(), QStringLiteral("6 results"));

        // The search is left first, as its label would not depend on the mode. Mode 7, made by a
        // cast, must then give an empty text.
        store->exitSearch();
        store->presetModeSort(static_cast<Mode>(7), Sort::ByAuthor);
        QCOMPARE(store->countsText(), QString());
    }

    void viewStateIsSaved()
    {
        store->presetModeSort(Mode::Series, Sort::Oldest);
        store->saveViewState("list");
        const AppSettings saved = loadSettings();
        // Series is stored as 2 and Oldest as 4, so reordering these enums would change the
        // meaning of settings already saved.
        QCOMPARE(saved.browseMode, 2);
        QCOMPARE(saved.sortOrder, 4);
        QCOMPARE(saved.viewMode, QStringLiteral("list"));
        // Presetting and saving only record state; neither may start a load.
        QVERIFY(loadingSpy->isEmpty());
    }
};

QTEST_MAIN(TestLorvaneStore)
#include "test_lorvane_store.moc"
