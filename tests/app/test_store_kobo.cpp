#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "AppSettings.h"
#include "KoboDevice.h"
#include "LorvaneStore.h"
#include "SettingsPasswords.h"
#include "fake_core.h"

namespace {

// These texts are compared whole with what the store emits, so a change of its wording, dashes and
// ellipses included, has to be made here too.
const QString NoIp = QStringLiteral("Kobo IP not set — enter it in Settings → Kobo");
const QString Checking = QStringLiteral("Checking Kobo stacking fix…");
const QString Installing = QStringLiteral("Installing Kobo stacking fix…");

QString opening(const QString& title)
{
    return QStringLiteral("Opening “%1” on Kobo…").arg(title);
}

// Wraps a payload as a successful answer, {"ok":{...}}. Failed calls are written out in the tests
// as {"error":"..."}.
std::string envelope(const QJsonObject& payload)
{
    return QJsonDocument(QJsonObject{{"ok", payload}}).toJson(QJsonDocument::Compact).toStdString();
}

// The code and the installed flag are set apart, because a check can fail without saying anything
// about the fix: fixStatus(false) reports it missing, fixStatus(false, 255) reports a check that
// did not work.
std::string fixStatus(bool installed, int code = 0)
{
    return envelope(QJsonObject{{"code", code}, {"installed", installed}, {"output", installed ? "ok" : "missing"}});
}

std::string opened(const QString& path)
{
    return envelope(QJsonObject{{"status", "opened"}, {"path", path}, {"output", ""}});
}

// A result text as the core hands it out: freed by the reader.
char* coreText(const char* text)
{
    // Memory from malloc pairs with free, not with delete. The extra byte holds the terminating
    // zero that strcpy writes.
    char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    std::strcpy(copy, text);
    return copy;
}

// Text that is not a JSON object gives an empty object, so a later value() is undefined and the
// comparison fails instead of crashing.
QJsonObject jsonOf(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// One status line: text and ok (every device status has kobo true).
using Status = QPair<QString, bool>;

} // namespace

class TestStoreKobo : public QObject {
    Q_OBJECT

private:
    // Declared before the spies that watch it: members are destroyed in reverse order, so the
    // store outlives them, as it does in dropStore().
    std::unique_ptr<LorvaneStore> store;
    std::unique_ptr<QSignalSpy> statusSpy;
    std::unique_ptr<QSignalSpy> outcomeSpy;
    std::unique_ptr<QSignalSpy> offerSpy;

    // A store as the program makes it: it reads the settings file.
    void newStore(const AppSettings& settings)
    {
        // Saving comes first because the store reads the file while it is built. The old store is
        // gone before the new one starts, and the fresh spies count from zero, so a test can play
        // two runs of the program in a row.
        QVERIFY(saveSettings(settings));
        dropStore();
        store = std::make_unique<LorvaneStore>();
        statusSpy = std::make_unique<QSignalSpy>(store.get(), &LorvaneStore::statusChanged);
        outcomeSpy = std::make_unique<QSignalSpy>(store.get(), &LorvaneStore::koboOutcome);
        offerSpy = std::make_unique<QSignalSpy>(store.get(), &LorvaneStore::handoffOffer);
    }

    // With promptDone true the question about the fix counts as settled, and an open goes to the
    // device without a check before it.
    void newStoreWithIp(const QString& ip, bool promptDone = false)
    {
        AppSettings settings;
        settings.koboIp = ip;
        settings.koboHandoffPromptDone = promptDone;
        newStore(settings);
    }

    // The pool is drained first, so that no task is still running while the store is taken down.
    // This would wait without end on a held call, so the caller releases it beforehand. Before the
    // first store exists the resets do nothing.
    void dropStore()
    {
        QThreadPool::globalInstance()->waitForDone();
        offerSpy.reset();
        outcomeSpy.reset();
        statusSpy.reset();
        store.reset();
    }

    // Turns the recorded signals into comparable pairs. Argument 1 is the kobo flag; a line
    // without it gets a prefix, so that it matches no expected line and the failure output shows
    // why.
    QList<Status> statuses() const
    {
        QList<Status> out;
        for (const QList<QVariant>& args : *statusSpy) {
            if (!args.at(1).toBool())
                out.append({QStringLiteral("kobo false: ") + args.at(0).toString(), false});
            else
                out.append({args.at(0).toString(), args.at(2).toBool()});
        }
        return out;
    }

    // Needs at least one recorded outcome, so callers first wait for outcomeSpy to reach a count.
    QJsonObject lastOutcome() const { return outcomeSpy->last().at(0).toJsonObject(); }

private slots:
    void init()
    {
        // No recorded call, prepared answer or saved setting passes from one test to the next.
        fakecore::reset();
        QFile::remove(settingsFilePath());
    }

    void cleanup()
    {
        // Has to come before dropStore(), whose wait for the pool would not end while a call is
        // held.
        fakecore::reset(); // also lets every held call go
        dropStore();
    }

    void outcomeObjectOfEachAnswer_data()
    {
        QTest::addColumn<QString>("answer"); // "<null>" for a null pointer
        QTest::addColumn<QString>("expected");
        // QJsonObject keeps its keys sorted, so status, path, output comes back as output, path,
        // status. The expected texts are therefore written in alphabetical order.
        QTest::newRow("object") << R"({"ok":{"status":"opened","path":"/p","output":"x"}})"
                                << R"({"output":"x","path":"/p","status":"opened"})";
        QTest::newRow("null") << "<null>"
                              << R"({"code":-1,"message":"ffi returned null","status":"failed"})";
        // An "ok" value that is no object counts as a failure. There is no error text to pass on,
        // so the message is empty.
        QTest::newRow("array payload") << R"({"ok":[1]})"
                                       << R"({"code":-1,"message":"","status":"failed"})";
        QTest::newRow("error") << R"({"error":"missing ip"})"
                               << R"({"code":-1,"message":"missing ip","status":"failed"})";
        // The empty expected text marks the row whose message ends in the JSON parser's own
        // wording; the test then checks its parts instead of the whole.
        QTest::newRow("not json") << "{"
                                  << "";
    }

    void outcomeObjectOfEachAnswer()
    {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        const QByteArray text = answer.toUtf8();
        // The marker text becomes a real null pointer. Any other answer is handed over as a malloc
        // copy, which the called function has to free.
        const QJsonObject outcome = koboOutcomeObject(answer == "<null>" ? nullptr : coreText(text.constData()));
        if (expected.isEmpty()) {
            QCOMPARE(outcome.value("status").toString(), QStringLiteral("failed"));
            QVERIFY(outcome.value("message").toString().startsWith("bad ffi json: "));
            QCOMPARE(outcome.value("code").toInt(), -1);
            return;
        }
        QCOMPARE(QJsonDocument(outcome).toJson(QJsonDocument::Compact), expected.toUtf8());
    }

    // The device parameters as the core receives them: sorted compact JSON,
    // the password of the trimmed address, a 64-bit id written whole, the
    // library source beside them, nothing the calls do not read.
    void requestsCarryDeviceAndLibrary()
    {
        AppSettings settings;
        settings.librarySource = "local";
        settings.localLibraryDir = "/books/calibre";
        // The password is stored under the bare address, while the open below passes it with
        // spaces around it. Finding "pw ✓" in that request shows that the lookup trims, although
        // the ip field is sent as given.
        setKoboPassword(settings, "10.0.0.9", "pw ✓");
        // This is 2^53 + 1. Passed through a double it would become 9007199254740992, and the
        // request would name another book.
        const qint64 bigId = 9007199254740993; // beyond a double's whole numbers

        fakecore::setAnswer("lorvane_open_on_kobo", opened("/mnt/onboard/a.kepub.epub"));
        koboOpenBook(settings, " 10.0.0.9 ", "Tïtle", "Au", bigId);
        koboSyncBook(settings, "10.0.0.9", 7);
        koboStackingFixStatus(" 10.0.0.9");
        koboInstallStackingFix("10.0.0.9 ");

        // Comparing the whole text checks the key order and the absence of extra keys at once. The
        // sync request below has no title or author.
        QCOMPARE(
            fakecore::callsOf("lorvane_open_on_kobo").at(0).args.at(0),
            std::string(R"({"author":"Au","book_id":9007199254740993,"ip":" 10.0.0.9 ","local_dir":"/books/calibre",)"
                        R"("password":"pw ✓","source":"local","title":"Tïtle"})"));
        QCOMPARE(fakecore::callsOf("lorvane_sync_to_kobo").at(0).args.at(0),
                 std::string(R"({"book_id":7,"ip":"10.0.0.9","local_dir":"/books/calibre",)"
                             R"("password":"pw ✓","source":"local"})"));
        // The address goes to the stacking-fix calls as plain text, unchanged.
        QCOMPARE(fakecore::callsOf("lorvane_stacking_fix_status").at(0).args.at(0), std::string(" 10.0.0.9"));
        QCOMPARE(fakecore::callsOf("lorvane_install_stacking_fix").at(0).args.at(0), std::string("10.0.0.9 "));
    }

    void activeAddress_data()
    {
        QTest::addColumn<QString>("koboIp");
        QTest::addColumn<QStringList>("koboIps");
        QTest::addColumn<QString>("expected");
        // The default address wins over the list. The list counts only if the default is blank
        // after trimming, and then only with exactly one entry; two entries give no address at
        // all.
        QTest::newRow("default trimmed") << " 10.0.0.5 " << QStringList{"10.0.0.6", "10.0.0.7"} << "10.0.0.5";
        QTest::newRow("only listed one") << "" << QStringList{"  10.0.0.6 "} << "10.0.0.6";
        QTest::newRow("two listed, no default") << " " << QStringList{"10.0.0.6", "10.0.0.7"} << "";
        QTest::newRow("none") << "" << QStringList{} << "";
    }

    // Without an address nothing runs: one status line, no outcome.
    void activeAddress()
    {
        QFETCH(QString, koboIp);
        QFETCH(QStringList, koboIps);
        QFETCH(QString, expected);
        AppSettings settings;
        settings.koboIp = koboIp;
        settings.koboIps = koboIps;
        // Settled in advance, so that the open is not preceded by a check of the device.
        settings.koboHandoffPromptDone = true;
        newStore(settings);
        QCOMPARE(store->activeKoboIp(), expected);

        fakecore::setAnswer("lorvane_open_on_kobo", opened("/p"));
        store->openOnKobo(3, "T", "A");
        if (expected.isEmpty()) {
            QCOMPARE(statuses(), QList<Status>{Status(NoIp, false)});
            // A call started by mistake would be recorded only once its task has run, so the pool
            // is drained before the empty list means anything.
            QThreadPool::globalInstance()->waitForDone();
            QVERIFY(fakecore::calls().empty());
            QVERIFY(outcomeSpy->isEmpty());
        } else {
            QTRY_COMPARE(outcomeSpy->count(), 1);
            QVERIFY(jsonOf(fakecore::callsOf("lorvane_open_on_kobo").at(0).args.at(0)).value("ip") == expected);
        }
    }

    // The first open of a run checks the device; the fix is there, so the
    // question is settled and saved, and later opens, in this run and the
    // next, go straight to the device.
    void aDeviceWithTheFixSettlesTheQuestion()
    {
        newStoreWithIp("10.0.0.2");
        fakecore::setAnswer("lorvane_stacking_fix_status", fixStatus(true));
        fakecore::setAnswer("lorvane_open_on_kobo", opened("/mnt/onboard/A/T - A.kepub.epub"));

        store->openOnKobo(4, "T", "A");
        QTRY_COMPARE(outcomeSpy->count(), 1);
        QCOMPARE(statuses(), (QList<Status>{{Checking, false}, {opening("T"), false}, {"Opened on Kobo: T", true}}));
        QVERIFY(store->settings().koboHandoffPromptDone);
        QVERIFY(loadSettings().koboHandoffPromptDone);
        QCOMPARE(lastOutcome().value("path").toString(), QStringLiteral("/mnt/onboard/A/T - A.kepub.epub"));

        // Stands for the next start of the program: the settings come from the file the first
        // store wrote. The spies are new, so one outcome is awaited again, while the fake core
        // keeps its records.
        newStore(loadSettings());
        store->openOnKobo(4, "T", "A");
        QTRY_COMPARE(outcomeSpy->count(), 1);
        // The count covers both runs, so the second open made no check.
        QCOMPARE(fakecore::callsOf("lorvane_stacking_fix_status").size(), 1u);
        QCOMPARE(statuses().first(), Status(opening("T"), false));
    }

    // A check that cannot be made (key refused, device away) settles the
    // question too; the open goes on.
    void aFailedCheckSettlesAndOpens_data()
    {
        QTest::addColumn<QString>("answer");
        // Not installed, but with a code other than zero: this counts as a failed check, not as a
        // missing fix, and so no offer is made. The same answer with code 0 leads to the question
        // in the next test.
        QTest::newRow("refused key") << QString::fromStdString(fixStatus(false, 255));
        QTest::newRow("call failed") << R"({"error":"not configured: Kobo IP"})";
    }

    void aFailedCheckSettlesAndOpens()
    {
        QFETCH(QString, answer);
        newStoreWithIp("10.0.0.2");
        fakecore::setAnswer("lorvane_stacking_fix_status", answer.toStdString());
        fakecore::setAnswer("lorvane_open_on_kobo", opened("/p"));
        store->openOnKobo(4, "T", "A");
        QTRY_COMPARE(outcomeSpy->count(), 1);
        QVERIFY(offerSpy->isEmpty());
        QVERIFY(loadSettings().koboHandoffPromptDone);
        // As many lines as when the fix is found; the failed check adds none of its own.
        QCOMPARE(statuses().size(), 3);
    }

    // The fix is missing: the user is asked once. Opens made while the check
    // runs or the answer waits go straight to the device; the answer carries
    // on with the open that started the check.
    void theQuestionIsAskedOnceAndAnsweredLater_data()
    {
        QTest::addColumn<bool>("install");
        QTest::addColumn<QString>("installAnswer");
        QTest::addColumn<QList<Status>>("afterAnswer");
        // Ten characters over the 120 that the status line shows of an install's output.
        const QString longOutput = QString(130, QLatin1Char('x'));
        QTest::newRow("declined") << false << QString() << QList<Status>{{opening("First"), false}};
        QTest::newRow("installed") << true << R"({"ok":{"output":"ok","state":"installed"}})"
                                   << QList<Status>{{Installing, false},
                                                    {"Stacking fix installed", true},
                                                    {opening("First"), false}};
        QTest::newRow("already") << true << R"({"ok":{"output":"ok","state":"already"}})"
                                 << QList<Status>{{Installing, false},
                                                  {"Stacking fix installed", true},
                                                  {opening("First"), false}};
        // A failed install is reported but does not stop the open that was waiting for the answer.
        QTest::newRow("install failed") << true << R"({"error":"handoff install failed: no space"})"
                                        << QList<Status>{
                                               {Installing, false},
                                               {"Stacking fix install failed: handoff install failed: no space", false},
                                               {opening("First"), false}};
        // The call itself succeeds, but only "installed" and "already" count as success. Any other
        // state, here "half", is shown as a failure with the output in place of an error message.
        QTest::newRow("odd state, output cut")
            << true << QStringLiteral(R"({"ok":{"output":"%1","state":"half"}})").arg(longOutput)
            << QList<Status>{{Installing, false},
                             {"Stacking fix install failed: " + longOutput.left(120), false},
                             {opening("First"), false}};
    }

    void theQuestionIsAskedOnceAndAnsweredLater()
    {
        QFETCH(bool, install);
        QFETCH(QString, installAnswer);
        QFETCH(QList<Status>, afterAnswer);
        newStoreWithIp("10.0.0.2");
        fakecore::setAnswer("lorvane_stacking_fix_status", fixStatus(false));
        fakecore::setAnswer("lorvane_install_stacking_fix", installAnswer.toStdString());
        // Each open answers with its own title as the path, so every request gets a distinct
        // reply.
        fakecore::setHandler("lorvane_open_on_kobo", [](const fakecore::Call& call) {
            return opened(jsonOf(call.args.at(0)).value("title").toString());
        });

        // Keeps the check unfinished, so that the second open surely falls into it. Its outcome
        // arrives before the release, which shows that it did not queue behind the check.
        fakecore::hold("lorvane_stacking_fix_status");
        store->openOnKobo(1, "First", "A");
        QVERIFY(fakecore::waitForCalls("lorvane_stacking_fix_status", 1));
        store->openOnKobo(2, "During check", "A");
        QTRY_COMPARE(outcomeSpy->count(), 1);
        fakecore::release("lorvane_stacking_fix_status");

        QTRY_COMPARE(offerSpy->count(), 1);
        QCOMPARE(offerSpy->at(0).at(0).toString(), QStringLiteral("10.0.0.2"));
        store->openOnKobo(3, "While asking", "A");
        QTRY_COMPARE(outcomeSpy->count(), 2);
        // Making the offer does not settle the question; until the answer is given, nothing is
        // saved.
        QVERIFY(!loadSettings().koboHandoffPromptDone);

        // Remembers how many lines the earlier opens produced, so that mid() below starts at the
        // first line after the answer. The closing "Opened" line lies beyond the compared stretch
        // and is checked by itself.
        const int before = static_cast<int>(statusSpy->count());
        store->answerHandoff(install);
        QTRY_COMPARE(outcomeSpy->count(), 3);
        QCOMPARE(statuses().mid(before, afterAnswer.size()), afterAnswer);
        QCOMPARE(statuses().last(), Status("Opened on Kobo: First", true));
        // Book 1 began the check, and it is the one carried on, although books 2 and 3 were opened
        // later.
        QCOMPARE(lastOutcome().value("book_id").toInteger(), qint64(1));
        QCOMPARE(fakecore::callsOf("lorvane_stacking_fix_status").size(), 1u);
        QCOMPARE(fakecore::callsOf("lorvane_install_stacking_fix").size(), install ? 1u : 0u);
        QVERIFY(loadSettings().koboHandoffPromptDone);
        QCOMPARE(offerSpy->count(), 1);
    }

    // How each ending of an open and of a send is shown. The outcome is
    // handed on whole, with the book it is about.
    void endingsOfOpenAndSend_data()
    {
        QTest::addColumn<bool>("send");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<Status>("last");
        // The emoji is one character but two UTF-16 units, in places 160 and 161. A plain cut
        // after 160 units would split it; the expected text keeps 161 units, which is 160 whole
        // characters.
        const QString longMessage = QString(159, QLatin1Char('m')) + QStringLiteral("😀") + QString(140, 'n');
        const QString missing = R"({"ok":{"message":"not found","predicted":"/mnt/onboard/A/T - A.kepub.epub",)"
                                R"("size_bytes":1234,"status":"missing"}})";
        const QString ambiguous = R"({"ok":{"message":"two files match","status":"ambiguous"}})";
        QTest::newRow("open opened") << false << QString::fromStdString(opened("/p"))
                                     << Status("Opened on Kobo: T", true);
        QTest::newRow("open missing") << false << missing << Status("Not on Kobo: T", false);
        QTest::newRow("open ambiguous") << false << ambiguous << Status("Not on Kobo: T", false);
        QTest::newRow("open failed, cut")
            << false << QStringLiteral(R"({"ok":{"code":-1,"message":"%1","status":"failed"}})").arg(longMessage)
            << Status("Kobo failed: " + longMessage.left(161), false);
        QTest::newRow("open call failed")
            << false << R"({"error":"internal panic"})" << Status("Kobo failed: internal panic", false);
        QTest::newRow("send opened") << true << QString::fromStdString(opened("/p"))
                                     << Status("Opened on Kobo: T", true);
        // The same answer reads differently by action: an open says the book is not on the device,
        // a send reports a failure with the message from the answer.
        QTest::newRow("send ambiguous") << true << ambiguous << Status("Kobo failed: two files match", false);
        QTest::newRow("send missing") << true << missing << Status("Kobo failed: not found", false);
        // Unlike an open, a send without an address still reaches the core, and the refusal comes
        // back as an ordinary outcome.
        QTest::newRow("send no address") << true << R"({"error":"missing ip"})"
                                         << Status("Kobo failed: missing ip", false);
    }

    void endingsOfOpenAndSend()
    {
        QFETCH(bool, send);
        QFETCH(QString, answer);
        QFETCH(Status, last);
        // Only the row with this name runs without an address. The question is settled for all
        // rows, so no check adds lines or calls.
        newStoreWithIp(QTest::currentDataTag() == QLatin1String("send no address") ? "" : "10.0.0.2", true);
        const std::string function = send ? "lorvane_sync_to_kobo" : "lorvane_open_on_kobo";
        fakecore::setAnswer(function, answer.toStdString());

        if (send)
            store->syncOnKobo(42, "T");
        else
            store->openOnKobo(42, "T", "A");
        QTRY_COMPARE(outcomeSpy->count(), 1);
        const QString started = send ? QStringLiteral("Syncing “T” to Kobo…") : opening("T");
        QCOMPARE(statuses(), (QList<Status>{{started, false}, last}));

        // The expected outcome is the answer's own payload with the book added. An error answer
        // has no "ok" object, which leaves this empty, and the failed form with code -1 is built
        // from the error text instead.
        QJsonObject expected = QJsonDocument::fromJson(answer.toUtf8()).object().value("ok").toObject();
        if (expected.isEmpty())
            expected = {{"status", "failed"}, {"code", -1}, {"message", jsonOf(answer.toStdString()).value("error")}};
        expected.insert("book_id", 42);
        expected.insert("title", "T");
        QCOMPARE(lastOutcome(), expected);
        QCOMPARE(fakecore::callsOf(function).size(), 1u);
    }

    // A "missing" answer arrives late; it names its book, not whatever the
    // window shows by then, and the send that follows is of that book.
    void aLateMissingOutcomeNamesItsBook()
    {
        newStoreWithIp("10.0.0.2", true);
        fakecore::setHandler("lorvane_open_on_kobo", [](const fakecore::Call& call) {
            const QJsonObject params = jsonOf(call.args.at(0));
            // The size is derived from the id, 110 for book 11 and 120 for book 12, so an outcome
            // joined to the wrong book shows up in the numbers.
            return envelope(QJsonObject{{"status", "missing"},
                                        {"message", "not on device"},
                                        {"predicted", "/mnt/onboard/x"},
                                        {"size_bytes", params.value("book_id").toInteger() * 10}});
        });
        // Both opens are in flight together before either is answered.
        fakecore::hold("lorvane_open_on_kobo");
        store->openOnKobo(11, "Slow", "A");
        QVERIFY(fakecore::waitForCalls("lorvane_open_on_kobo", 1));
        store->openOnKobo(12, "Other", "B");
        QVERIFY(fakecore::waitForCalls("lorvane_open_on_kobo", 2));
        fakecore::release("lorvane_open_on_kobo");
        QTRY_COMPARE(outcomeSpy->count(), 2);

        // The two answers may arrive in either order, so each outcome is checked against its own
        // book_id and not by its position.
        for (const QList<QVariant>& args : *outcomeSpy) {
            const QJsonObject outcome = args.at(0).toJsonObject();
            QCOMPARE(outcome.value("status").toString(), QStringLiteral("missing"));
            QCOMPARE(outcome.value("size_bytes").toInteger(), outcome.value("book_id").toInteger() * 10);
            QCOMPARE(outcome.value("title").toString(),
                     outcome.value("book_id").toInteger() == 11 ? QStringLiteral("Slow") : QStringLiteral("Other"));
        }

        // Whichever book came first will do: the send takes id and title from the outcome alone,
        // and the request must carry that same id.
        const QJsonObject first = outcomeSpy->at(0).at(0).toJsonObject();
        store->syncOnKobo(first.value("book_id").toInteger(), first.value("title").toString());
        QTRY_COMPARE(outcomeSpy->count(), 3);
        QCOMPARE(jsonOf(fakecore::callsOf("lorvane_sync_to_kobo").at(0).args.at(0)).value("book_id"),
                 first.value("book_id"));
    }
};

QTEST_MAIN(TestStoreKobo)
#include "test_store_kobo.moc"
