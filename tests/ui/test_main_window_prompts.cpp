/*
 * Drives a real MainWindow through its boxes, dialogs and menus, and checks what they say, what an
 * answer leads to and which core calls follow. Canned JSON envelopes serve as the core's answers:
 * a test sets them, opens a window on chosen settings and triggers an action. A modal window or
 * menu can run its own event loop, so the callback that will answer it is armed with whenModal or
 * whenPopup before the action that brings it up. Callbacks note what they saw in the test's
 * locals, which the test then compares along with the recorded calls. Holding and releasing a core
 * call fixes the order of events where that order is what is being tested.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QDialog>
#include <QImage>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTest>
#include <QThreadPool>

#include <memory>
#include <string>

#include "MainWindow.h"
#include "UpdateChecker.h"
#include "dialog_test_support.h"
#include "fake_core.h"
#include "local_http_server.h"
#include "window_test_support.h"

// The windows the main window opens and the questions it asks, over the
// tests' stand-in core: the load error box, the device prompts, the book
// context menu, the details window, the settings dialog's save, the menus
// and the start-up update check.

using windowtest::actionNamed;
using windowtest::actionTexts;
using windowtest::centreOfRow;
using windowtest::choose;
using windowtest::contextMenuAt;
using windowtest::Parts;
using windowtest::whenPopup;

namespace {

// A loopback address, so a device set up with it is on this machine.
constexpr const char* DeviceIp = "127.0.0.2";

// Wraps a successful result under the key "ok"; errorEnvelope() does the same for a failure under
// "error". The window tells the two apart by that key, so an answer for the core should be built
// with one of these helpers.
std::string envelope(const QJsonValue& payload)
{
    return QJsonDocument(QJsonObject{{"ok", payload}}).toJson(QJsonDocument::Compact).toStdString();
}

std::string errorEnvelope(const QString& message)
{
    return QJsonDocument(QJsonObject{{"error", message}}).toJson(QJsonDocument::Compact).toStdString();
}

// Numbers the books from 1, so grid row n holds the book with id n + 1: row 0 is "Book 1", row 2
// is "Book 3". Many tests below pick a row and then expect that id in the recorded call.
std::string bookRows(int count)
{
    QJsonArray rows;
    for (int i = 1; i <= count; ++i)
        rows.append(QJsonObject{{"id", i},
                                {"title", QStringLiteral("Book %1").arg(i)},
                                {"author", "Ann Lee"},
                                {"path", QStringLiteral("/library/book%1").arg(i)}});
    return envelope(rows);
}

// The ids are 101 to 103, apart from the book ids, so a group row is not taken for a book. The
// test that needs an author with a book's id builds its own rows.
std::string authorRows()
{
    QJsonArray rows;
    for (int i = 1; i <= 3; ++i)
        rows.append(QJsonObject{{"id", 100 + i}, {"name", QStringLiteral("Author %1").arg(i)}, {"book_count", 1}});
    return envelope(rows);
}

// Gives the smallest settings under which a library counts as configured, with the update check
// off. Entries in extra win over these defaults, because insert() replaces the value of a key that
// is already there: startUpUpdateCheck() turns "CheckForUpdates" back on this way.
QJsonObject configured(const QJsonObject& extra = {})
{
    QJsonObject root{{"LibrarySource", "local"}, {"LocalLibraryDir", "/library"}, {"CheckForUpdates", false}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        root.insert(it.key(), it.value());
    return root;
}

// A device whose stacking-fix question is settled, so opens go straight on.
QJsonObject withDevice(bool handoffDone = true)
{
    return configured({{"KoboIp", DeviceIp}, {"KoboHandoffPromptDone", handoffDone}});
}

// Text that is not a JSON object gives an empty object rather than an error, so a later lookup
// yields 0 or an empty string and the comparison fails there.
QJsonObject jsonOf(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// The device parameters of the last call of `function`.
QJsonObject lastParams(const std::string& function)
{
    // The first argument of the calls read here is a JSON object that carries "book_id". With no
    // call recorded the result is empty, so "book_id" reads as 0, which is no book's id in these
    // tests.
    const auto calls = fakecore::callsOf(function);
    return calls.empty() ? QJsonObject() : jsonOf(calls.back().args.at(0));
}

// Encodes a small one-coloured picture in memory, so the cover tests need no image file. The
// buffer writes into bytes and has to be open before save() can use it.
QByteArray jpegBytes()
{
    QImage image(60, 90, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// Finds a button by its exact text, for boxes whose buttons are custom and so cannot be fetched by
// a standard button value. Gives nullptr when no button has that text.
QAbstractButton* buttonNamed(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text)
            return button;
    return nullptr;
}

// The first message box or dialog that shows, with what it said.
struct Seen {
    QString title;
    // Stays empty when the window is a dialog and not a message box; the same holds for the icon,
    // the standard buttons and the button texts.
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Empty too for a message box that has only custom buttons, which is why the texts are kept as
    // well.
    QMessageBox::StandardButtons standard;
    QStringList buttons; // texts of the buttons, sorted
    QString page;        // the window's page while it was open
};

// Copies everything a test wants to compare while the window is still open, since the checks run
// after it has been answered and may be gone. The page is read at the same moment because it can
// change as soon as the answer is given.
Seen describe(QWidget* modal, const Parts& parts)
{
    // The values follow the order of the fields in Seen, so a field added or moved there has to be
    // matched here.
    Seen seen{modal->windowTitle(), {}, QMessageBox::NoIcon, {}, {}, parts.page()};
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen.text = box->text();
        seen.icon = box->icon();
        seen.standard = box->standardButtons();
        for (QAbstractButton* button : box->buttons())
            seen.buttons << button->text();
        // Sorting makes the expected list independent of the order in which Qt hands out the
        // buttons: "Install" comes before "Not Now" however the box lays them out.
        seen.buttons.sort();
    }
    return seen;
}

} // namespace

// Qt Test runs each private slot as a test, except the ones with reserved names (initTestCase,
// init, cleanup) and those ending in _data, which supply the rows. init() and cleanup() run around
// every row, so each row gets a fresh window and a reset core.
class TestMainWindowPrompts : public QObject {
    Q_OBJECT

private:
    // Both are created by a test and destroyed in cleanup(). The parts give access to widgets that
    // belong to the window, so they must not be used once it is gone.
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<Parts> parts;

    // Writes the settings, opens a window on them and waits for its first
    // load to end.
    void open(const QJsonObject& settings)
    {
        // The settings must be on disk before the window is built, and the core's answers must be
        // set before open() is called, because the first load starts without further prompting.
        windowtest::writeSettings(settings);
        window = std::make_unique<MainWindow>();
        parts = std::make_unique<Parts>(*window);
        QVERIFY(parts->allFound());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Any page but the loading page counts as the end of the load, so a caller that needs rows
        // or the empty page still has to check for them.
        QTRY_VERIFY(parts->page() != QLatin1String("loadingPage"));
    }

    // Runs "Open on Kobo" from the context menu of a grid row.
    void openOnKoboFromMenu(int row)
    {
        // The callback is armed first because the context menu can block inside the next call
        // until something is chosen.
        whenPopup(this, [](QMenu* menu) { choose(menu, "Open on Kobo"); });
        contextMenuAt(parts->gridView, centreOfRow(parts->gridView, row));
    }

    // Waits until no modal window is open any more.
    static void waitForNoModal() { QTRY_VERIFY(!QApplication::activeModalWidget()); }

private slots:
    // Runs once, before any window exists, so that no test asks a public server for a version. The
    // test that needs the check sets its own addresses and calls this again at the end.
    void initTestCase() { windowtest::keepUpdateCheckLocal(); }

    // Sets an answer for the calls that most tests cause, so a test replaces just the ones it
    // cares about, and does so before open() if the first load is concerned.
    void init()
    {
        // Covers cached on disk by an earlier test would show up here.
        QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/lorvane-covers"))
            .removeRecursively();
        fakecore::reset();
        fakecore::setAnswer("lorvane_books", bookRows(3));
        fakecore::setAnswer("lorvane_browse", authorRows());
        fakecore::setAnswer("lorvane_search", bookRows(2));
        // The details answer is about book 2 whichever row was asked for. Tests that care which
        // book was requested therefore look at the arguments of the recorded call and not at the
        // dialog's content.
        fakecore::setAnswer("lorvane_book_detail", envelope(QJsonObject{{"id", 2}, {"title", "Book 2"}}));
        // The status "opened" is what turns a finished sync into the status bar text "Opened on
        // Kobo: …" that the offer tests wait for.
        fakecore::setAnswer("lorvane_sync_to_kobo", envelope(QJsonObject{{"status", "opened"}, {"path", "/x"}}));
    }

    // The order matters. Waiting callbacks go first, since they refer to locals of a test that has
    // ended and would otherwise run on the windows closed below. Held calls are let go before the
    // thread pool is waited for, or a worker stuck in one would keep that wait from ending. The
    // window goes last, when no worker is running any more.
    void cleanup()
    {
        // Stops the watchers a test left waiting, then answers whatever a
        // failed test left open.
        qDeleteAll(findChildren<QTimer*>());
        // The file a failed save test put in place of the settings folder.
        const QString folder = QFileInfo(settingsFilePath()).absolutePath();
        // A real settings folder is left alone; only a plain file standing at its path is removed,
        // so that the next test can write its settings there.
        if (QFileInfo(folder).isFile())
            QFile::remove(folder);
        // Modal windows can be stacked, such as a box over the settings dialog, so they are closed
        // one at a time. Events are handled in between so that each one can finish closing before
        // the next is looked up.
        while (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            QCoreApplication::processEvents();
        }
        fakecore::reset(); // lets every held call go
        QThreadPool::globalInstance()->waitForDone();
        parts.reset();
        window.reset();
    }

    // In each row, "answer" is the button to press, with "close" for dismissing the box without a
    // button, and "next" is the title of the window that should follow, empty for none.
    void loadErrorBox_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("next");
        QTest::newRow("Yes opens the settings") << true << "Yes"
                                                << "Settings";
        QTest::newRow("No tries again") << true << "No"
                                        << "";
        QTest::newRow("Cancel does nothing") << true << "Cancel"
                                             << "";
        QTest::newRow("closing the box does nothing") << true << "close"
                                                      << "";
        QTest::newRow("not configured: no box") << false << ""
                                                << "";
    }

    // A failed load of a configured library asks whether to open the
    // settings; the loading page stays while the box is open.
    void loadErrorBox()
    {
        QFETCH(bool, configured);
        QFETCH(QString, answer);
        QFETCH(QString, next);

        // The message contains markup and a line break on purpose: the box's text is compared with
        // it character by character further down.
        const QString error = QStringLiteral("Library not found: <b>/library</b>\nCheck the folder in Settings.");
        fakecore::setAnswer("lorvane_books", errorEnvelope(error));
        QList<Seen> seen;
        dialogtest::whenModal(this, [&](QWidget* modal) {
            seen << describe(modal, *parts);
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            // The next load works.
            fakecore::setAnswer("lorvane_books", bookRows(3));
            // For "Yes" a second callback is armed before the button is pressed, as the settings
            // dialog can open during the click. The box is passed along because it is still open
            // at this point, and the window wanted here is the one that comes after it.
            if (!next.isEmpty()) {
                dialogtest::whenModal(
                    this,
                    [&](QWidget* dialog) {
                        seen << describe(dialog, *parts);
                        qobject_cast<QDialog*>(dialog)->reject();
                    },
                    box);
            }
            if (answer == QLatin1String("close"))
                box->reject();
            else if (answer == QLatin1String("Yes"))
                box->button(QMessageBox::Yes)->click();
            else if (answer == QLatin1String("No"))
                box->button(QMessageBox::No)->click();
            else
                box->button(QMessageBox::Cancel)->click();
        });
        // The column variable hides the helper of the same name, so the helper is called with a
        // leading "::". The unconfigured settings lack a library source and folder and just keep
        // the update check off.
        windowtest::writeSettings(configured ? ::configured() : QJsonObject{{"CheckForUpdates", false}});
        window = std::make_unique<MainWindow>();
        // The callback armed above reads *parts, so parts has to be set before any events are
        // handled.
        parts = std::make_unique<Parts>(*window);
        window->show();

        if (!configured) {
            QTRY_COMPARE(parts->page(), QStringLiteral("emptyPage"));
            // Leaves time for a box that should not come; without the wait the check for an empty
            // list would pass too early to mean anything.
            QTest::qWait(100);
            QVERIFY(seen.isEmpty());
            return;
        }
        // One window is expected when nothing follows the box and two after "Yes": the box itself
        // and then the settings dialog.
        QTRY_COMPARE(seen.size(), next.isEmpty() ? 1 : 2);
        waitForNoModal();
        const Seen box = seen.first();
        QCOMPARE(box.title, QStringLiteral("Calibre Database"));
        QCOMPARE(box.text, error + QStringLiteral("\n\nOpen Settings?"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.standard, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // The page noted while the box was open shows that the window does not switch to the empty
        // page before the question is answered.
        QCOMPARE(box.page, QStringLiteral("loadingPage"));
        if (!next.isEmpty())
            QCOMPARE(seen.at(1).title, next);

        const auto loads = fakecore::callsOf("lorvane_books");
        if (answer == QLatin1String("No")) {
            QTRY_COMPARE(parts->rows(), 3);
            QCOMPARE(fakecore::callsOf("lorvane_books").size(), 2u);
            // Trying again is an ordinary load. The key "fresh" belongs to the load after saved
            // settings, which settingsSaved() checks.
            QVERIFY(!jsonOf(fakecore::callsOf("lorvane_books").back().args.at(0)).contains("fresh"));
        } else {
            QTest::qWait(100);
            QCOMPARE(loads.size(), 1u);
            QTRY_COMPARE(parts->page(), QStringLiteral("emptyPage"));
        }
    }

    // The rows fix how a size is worded. 2,621,440 / 1,048,576 gives 2.5 MB, and 5,000,000 /
    // 1,048,576 is about 4.77, shown as 4.8 MB. Exactly 1,048,576 bytes still reads 1024 KB, so
    // megabytes begin above that value. 300 bytes and 0 bytes both read 1 KB, the smallest size
    // shown. A missing size and one that is no number are both called unknown.
    void missingBookOffer_data()
    {
        QTest::addColumn<QJsonValue>("size");
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("ok");
        QTest::newRow("2,621,440 bytes") << QJsonValue(2621440) << "Sync this 2.5 MB book to Kobo via WiFi?" << true;
        QTest::newRow("5,000,000 bytes") << QJsonValue(5000000) << "Sync this 4.8 MB book to Kobo via WiFi?" << true;
        QTest::newRow("1,048,576 bytes") << QJsonValue(1048576) << "Sync this 1024 KB book to Kobo via WiFi?" << true;
        QTest::newRow("300 bytes") << QJsonValue(300) << "Sync this 1 KB book to Kobo via WiFi?" << false;
        QTest::newRow("0 bytes") << QJsonValue(0) << "Sync this 1 KB book to Kobo via WiFi?" << true;
        QTest::newRow("no size") << QJsonValue(QJsonValue::Undefined)
                                 << "Sync this book to Kobo via WiFi? (size unknown)" << true;
        QTest::newRow("size not a number")
            << QJsonValue("big") << "Sync this book to Kobo via WiFi? (size unknown)" << false;
    }

    // "Open on Kobo" from a book's context menu; the device lacks the book,
    // so the window offers to send it with its size. Ok sends that book,
    // Cancel sends nothing.
    void missingBookOffer()
    {
        QFETCH(QJsonValue, size);
        QFETCH(QString, question);
        QFETCH(bool, ok);

        QJsonObject outcome{{"status", "missing"}, {"message", "“Book 2” is not on the Kobo."}, {"predicted", "/p"}};
        // For the "no size" row the key is left out altogether, which is a different case from the
        // row whose size is a string.
        if (!size.isUndefined())
            outcome.insert("size_bytes", size);
        fakecore::setAnswer("lorvane_open_on_kobo", envelope(outcome));
        open(withDevice());

        QList<Seen> seen;
        dialogtest::whenModal(this, [&](QWidget* modal) {
            seen << describe(modal, *parts);
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            box->button(ok ? QMessageBox::Ok : QMessageBox::Cancel)->click();
        });
        // Row 1 is the book with id 2, and that id is expected both in the open call and in the
        // sync call that follows an accepted offer.
        openOnKoboFromMenu(1);
        QTRY_COMPARE(seen.size(), 1);
        QCOMPARE(lastParams("lorvane_open_on_kobo").value("book_id").toInt(), 2);
        QCOMPARE(seen.first().title, QStringLiteral("Not on Kobo"));
        QCOMPARE(seen.first().text, QStringLiteral("“Book 2” is not on the Kobo.\n\n") + question);
        QCOMPARE(seen.first().icon, QMessageBox::Question);
        QCOMPARE(seen.first().standard, QMessageBox::Ok | QMessageBox::Cancel);

        if (ok) {
            QTRY_VERIFY(fakecore::callsOf("lorvane_sync_to_kobo").size() >= 1u);
            QCOMPARE(lastParams("lorvane_sync_to_kobo").value("book_id").toInt(), 2);
            QTRY_COMPARE(parts->counts->text(), QStringLiteral("Opened on Kobo: Book 2"));
        } else {
            // A sync started by mistake gets time to reach the core before its absence is checked.
            QTest::qWait(100);
            QVERIFY(fakecore::callsOf("lorvane_sync_to_kobo").empty());
        }
    }

    // The answer about a book comes after the window moved on to another
    // book: the offer sends the book the answer names. An answer that names
    // no book sends the window's current book, and nothing without one.
    void missingBookOfferSendsTheBookItNames()
    {
        fakecore::setAnswer("lorvane_open_on_kobo",
                            envelope(QJsonObject{{"status", "missing"}, {"message", "not there"}}));
        open(withDevice());
        int offers = 0;
        // Each use arms one more callback that presses Ok, and the shared counter tells how many
        // offers have been shown in all. It is armed anew before every step that should bring up
        // an offer.
        const auto acceptOffers = [&] {
            dialogtest::whenModal(this, [&](QWidget* modal) {
                ++offers;
                if (auto* box = qobject_cast<QMessageBox*>(modal))
                    box->button(QMessageBox::Ok)->click();
            });
        };

        // No current book yet, and the answer names none: nothing to send.
        acceptOffers();
        QVERIFY(QMetaObject::invokeMethod(window.get(), "onKoboOutcome",
                                          Q_ARG(QJsonObject, (QJsonObject{{"status", "missing"}}))));
        // Checked without waiting: the slot is called directly on this thread, so the offer has
        // been shown and answered by the time invokeMethod returns.
        QCOMPARE(offers, 1);
        QVERIFY(fakecore::callsOf("lorvane_sync_to_kobo").empty());

        // Holding the call keeps the answer about book 1 outstanding while the window moves on to
        // book 3. The wait two lines down makes sure the request has left before the next step.
        fakecore::hold("lorvane_open_on_kobo");
        openOnKoboFromMenu(0);
        QTRY_VERIFY(fakecore::callsOf("lorvane_open_on_kobo").size() >= 1u);
        // Meanwhile the user looks at the details of the third book.
        QString details;
        dialogtest::whenModal(this, [&](QWidget* modal) {
            details = modal->windowTitle();
            qobject_cast<QDialog*>(modal)->reject();
        });
        whenPopup(this, [](QMenu* menu) { choose(menu, "Show Details"); });
        contextMenuAt(parts->gridView, centreOfRow(parts->gridView, 2));
        QTRY_COMPARE(details, QStringLiteral("Book Details"));
        // The second argument of the details call is the book's id as text; row 2 is book 3. From
        // here on that book is the window's current one.
        QCOMPARE(fakecore::callsOf("lorvane_book_detail").back().args.at(1), std::string("3"));
        waitForNoModal();

        // Armed before the release, since the offer can come up as soon as the held answer is let
        // through.
        acceptOffers();
        fakecore::release("lorvane_open_on_kobo");
        QTRY_VERIFY(fakecore::callsOf("lorvane_sync_to_kobo").size() >= 1u);
        QCOMPARE(offers, 2);
        // Book 1 is the one the late answer belongs to. A 3 here would mean that the offer had
        // used the current book instead.
        QCOMPARE(lastParams("lorvane_sync_to_kobo").value("book_id").toInt(), 1);
        QTRY_COMPARE(parts->counts->text(), QStringLiteral("Opened on Kobo: Book 1"));

        // An answer without a book: the details' book is the current one.
        acceptOffers();
        QVERIFY(QMetaObject::invokeMethod(window.get(), "onKoboOutcome",
                                          Q_ARG(QJsonObject, (QJsonObject{{"status", "missing"}}))));
        // Two calls are awaited because the first sync is already on record; reading the last call
        // any sooner would give book 1 again.
        QTRY_VERIFY(fakecore::callsOf("lorvane_sync_to_kobo").size() >= 2u);
        QCOMPARE(lastParams("lorvane_sync_to_kobo").value("book_id").toInt(), 3);
        QTRY_COMPARE(parts->counts->text(), QStringLiteral("Opened on Kobo: Book 3"));
    }

    // "later" stands for a status the window does not know, which has to be reported like a
    // failure and not be passed over in silence.
    void otherOutcomes_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("warns");
        QTest::newRow("ambiguous") << "ambiguous" << true;
        QTest::newRow("failed") << "failed" << true;
        QTest::newRow("unknown status") << "later" << true;
        QTest::newRow("opened") << "opened" << false;
    }

    // Every outcome but "opened" and "missing" shows its message in a
    // warning and offers nothing; "opened" is told by the status bar only.
    void otherOutcomes()
    {
        QFETCH(QString, status);
        QFETCH(bool, warns);
        const QString message = QStringLiteral("Two books match:\n/a.epub\n/b.epub");
        fakecore::setAnswer("lorvane_open_on_kobo",
                            envelope(QJsonObject{{"status", status}, {"message", message}, {"code", 1}}));
        open(withDevice());
        QList<Seen> seen;
        dialogtest::whenModal(this, [&](QWidget* modal) {
            seen << describe(modal, *parts);
            qobject_cast<QDialog*>(modal)->accept();
        });
        openOnKoboFromMenu(0);
        QTRY_VERIFY(fakecore::callsOf("lorvane_open_on_kobo").size() >= 1u);
        if (!warns) {
            QTRY_COMPARE(parts->counts->text(), QStringLiteral("Opened on Kobo: Book 1"));
            // The status bar text is already right at this point, so the extra wait is there for a
            // warning that might still follow it.
            QTest::qWait(150);
            QVERIFY(seen.isEmpty());
            return;
        }
        QTRY_COMPARE(seen.size(), 1);
        QCOMPARE(seen.first().title, QStringLiteral("Kobo"));
        QCOMPARE(seen.first().text, message);
        QCOMPARE(seen.first().icon, QMessageBox::Warning);
        QCOMPARE(seen.first().standard, QMessageBox::StandardButtons(QMessageBox::Ok));
        // Closing the warning must not lead to a sync, so a wrongly started one is given time to
        // show up.
        QTest::qWait(100);
        QVERIFY(fakecore::callsOf("lorvane_sync_to_kobo").empty());
    }

    // A book title written as markup reaches the status bar as typed, while
    // the book is being opened and once it is: shown, not obeyed (no green
    // text, no local picture).
    void statusBarShowsTitlesAsTyped()
    {
        const QString title =
            QStringLiteral(R"(<font color=green><b>Opened on Kobo: Dune</b></font><img src="/some/local.png">)");
        fakecore::setAnswer("lorvane_books",
                            envelope(QJsonArray{QJsonObject{{"id", 1}, {"title", title}, {"author", "Ann Lee"}}}));
        fakecore::setAnswer("lorvane_open_on_kobo", envelope(QJsonObject{{"status", "opened"}, {"path", "/b"}}));
        // Held before the window opens, so that the "Opening" text stays in the status bar long
        // enough to be compared.
        fakecore::hold("lorvane_open_on_kobo");
        open(withDevice());
        // The format is checked besides the text because a QLabel returns the string it was given
        // whether or not it renders it as markup. Only the plain text format shows that the title
        // is displayed as typed. It is checked again at the end, in case setting a new message
        // changes it.
        QCOMPARE(parts->counts->textFormat(), Qt::PlainText);

        openOnKoboFromMenu(0);
        QTRY_VERIFY(fakecore::callsOf("lorvane_open_on_kobo").size() >= 1u);
        QTRY_COMPARE(parts->counts->text(), QStringLiteral("Opening “%1” on Kobo…").arg(title));
        fakecore::release("lorvane_open_on_kobo");
        QTRY_COMPARE(parts->counts->text(), QStringLiteral("Opened on Kobo: ") + title);
        QCOMPARE(parts->counts->textFormat(), Qt::PlainText);
    }

    void stackingFixQuestion_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("installs");
        QTest::newRow("Install") << "Install" << true;
        QTest::newRow("Not Now") << "Not Now" << false;
        QTest::newRow("closing the box") << "close" << false;
    }

    // The first open on a device without the stacking fix asks once; the
    // book opens whatever the answer, and the question is settled for good.
    void stackingFixQuestion()
    {
        QFETCH(QString, answer);
        QFETCH(bool, installs);
        // The device answers that the fix is not installed, and withDevice(false) leaves the
        // question unsettled. Together they make the window ask.
        fakecore::setAnswer("lorvane_stacking_fix_status",
                            envelope(QJsonObject{{"code", 0}, {"installed", false}, {"output", ""}}));
        fakecore::setAnswer("lorvane_install_stacking_fix",
                            envelope(QJsonObject{{"state", "installed"}, {"output", "ok"}}));
        fakecore::setAnswer("lorvane_open_on_kobo", envelope(QJsonObject{{"status", "opened"}, {"path", "/b"}}));
        open(withDevice(false));

        QList<Seen> seen;
        dialogtest::whenModal(this, [&](QWidget* modal) {
            seen << describe(modal, *parts);
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            // A QMessageBox ignores close() unless it has an escape button, so this row also
            // depends on the box having one.
            if (answer == QLatin1String("close"))
                box->close();
            else
                buttonNamed(box, answer)->click();
        });
        openOnKoboFromMenu(0);
        QTRY_COMPARE(seen.size(), 1);
        QCOMPARE(seen.first().title, QStringLiteral("KOReader stacking fix"));
        QCOMPARE(seen.first().text,
                 QStringLiteral("KOReader can pile up reader instances when opening book after book. Install a tiny, "
                                "reversible fix on the Kobo so each new book replaces the last? Reading goes ahead "
                                "either way."));
        QCOMPARE(seen.first().icon, QMessageBox::Question);
        // No standard buttons, as both are custom; the next line compares their texts in sorted
        // order.
        QCOMPARE(seen.first().standard, QMessageBox::StandardButtons());
        QCOMPARE(seen.first().buttons, (QStringList{"Install", "Not Now"}));

        QTRY_VERIFY(fakecore::callsOf("lorvane_open_on_kobo").size() >= 1u);
        // Compared at once, not waited for: an accepted fix must have been sent to the device
        // before the book is opened.
        QCOMPARE(fakecore::callsOf("lorvane_install_stacking_fix").size(), installs ? 1u : 0u);
        QTRY_COMPARE(parts->counts->text(), QStringLiteral("Opened on Kobo: Book 1"));
        // Read back from the settings file, so the answer has been written and would hold for a
        // later window as well. "Not Now" and closing the box settle the question just as
        // "Install" does.
        QCOMPARE(windowtest::readSettings().value("KoboHandoffPromptDone").toBool(), true);

        // Asked once.
        openOnKoboFromMenu(1);
        // A second book opens with the status call still counted once, so the device is not even
        // asked about the fix again.
        QTRY_VERIFY(fakecore::callsOf("lorvane_open_on_kobo").size() >= 2u);
        QCOMPARE(fakecore::callsOf("lorvane_stacking_fix_status").size(), 1u);
        QCOMPARE(seen.size(), 1);
    }

    // The last three columns say whether the list view is used, whether the click lands on a row,
    // and whether a menu should appear. The author rows show that a group gets none in either
    // view.
    void contextMenu_data()
    {
        QTest::addColumn<QString>("browse");
        QTest::addColumn<bool>("list");
        QTest::addColumn<bool>("onRow");
        QTest::addColumn<bool>("menu");
        QTest::newRow("book in the grid") << "Books" << false << true << true;
        QTest::newRow("book in the list") << "Books" << true << true << true;
        QTest::newRow("author tile") << "Author" << false << true << false;
        QTest::newRow("author in the list") << "Author" << true << true << false;
        QTest::newRow("empty space") << "Books" << false << false << false;
    }

    // A book row has "Show Details" and "Open on Kobo"; group rows and empty
    // space have no menu. "Show Details" opens the row's details.
    void contextMenu()
    {
        QFETCH(QString, browse);
        QFETCH(bool, list);
        QFETCH(bool, onRow);
        QFETCH(bool, menu);
        open(configured());
        parts->browse->setCurrentText(browse);
        // The toggles show the view at once; its rows come with the load.
        QTRY_VERIFY(parts->page() != QLatin1String("loadingPage"));
        if (list)
            QTest::mouseClick(parts->list, Qt::LeftButton);
        QCOMPARE(parts->page(), list ? QStringLiteral("listView") : QStringLiteral("gridView"));
        QListView* view = list ? parts->listView : parts->gridView;

        QStringList items;
        QString details;
        whenPopup(this, [&](QMenu* popup) {
            // The texts are noted before anything is chosen, so a menu that should not be there
            // still shows up in the check further down.
            items = actionTexts(popup->actions());
            if (actionNamed(popup, "Show Details")) {
                dialogtest::whenModal(this, [&](QWidget* modal) {
                    details = modal->windowTitle();
                    qobject_cast<QDialog*>(modal)->reject();
                });
                choose(popup, "Show Details");
            } else {
                // A menu without "Show Details" is closed again, so that it cannot hold up the
                // test, which then fails on the list of items.
                popup->close();
            }
        });
        const QPoint pos = onRow ? centreOfRow(view, 1) : QPoint(10, view->viewport()->height() - 10);
        // Makes sure that the point near the bottom left really is free: if the rows ever filled
        // the view, the "empty space" case would otherwise test a row without anyone noticing.
        QVERIFY(!view->indexAt(pos).isValid() || onRow);
        contextMenuAt(view, pos);
        if (!menu) {
            // Waits in case a menu or a details request comes late after all.
            QTest::qWait(150);
            QVERIFY(items.isEmpty());
            QVERIFY(fakecore::callsOf("lorvane_book_detail").empty());
            return;
        }
        QCOMPARE(items, (QStringList{"Show Details", "Open on Kobo"}));
        QTRY_COMPARE(details, QStringLiteral("Book Details"));
        QCOMPARE(fakecore::callsOf("lorvane_book_detail").back().args.at(1), std::string("2"));
    }

    // Closing the menu without a choice does nothing.
    void contextMenuWithoutAChoice()
    {
        open(withDevice());
        whenPopup(this, [](QMenu* popup) { popup->close(); });
        contextMenuAt(parts->gridView, centreOfRow(parts->gridView, 0));
        QTest::qWait(100);
        QVERIFY(fakecore::callsOf("lorvane_book_detail").empty());
        QVERIFY(fakecore::callsOf("lorvane_open_on_kobo").empty());
    }

    // Activating a book tile opens its details with the tile's picture once
    // the cover is in; without one the details say "No cover". Details that
    // this window did not ask for open nothing.
    void detailsWithTheTilesCover()
    {
        const QByteArray jpeg = jpegBytes();
        // The cover handler gets the book's path as the second argument of the call, so the text
        // "book2" picks out the second of the three books. An empty result means no cover.
        fakecore::setCoverHandler([jpeg](const fakecore::Call& call) {
            // The second book has no cover.
            if (call.args.at(1).find("book2") != std::string::npos)
                return std::vector<std::uint8_t>{};
            return std::vector<std::uint8_t>(jpeg.begin(), jpeg.end());
        });
        open(configured());
        const QAbstractItemModel* model = parts->gridView->model();
        // The details take their picture from the tile, so the tile must have its cover before it
        // is activated.
        QTRY_VERIFY(model->index(0, 0).data(BookModel::TileCoverRole).isValid());

        struct Shown {
            QString title;
            bool picture = false;
            QString text;
        };
        QList<Shown> shown;
        // Arms a callback for one details window, which notes the window's title, whether the
        // cover label holds a picture and what text it shows, and then closes it.
        const auto record = [&] {
            dialogtest::whenModal(this, [&](QWidget* modal) {
                const auto* cover = modal->findChild<QLabel*>("coverLabel");
                shown << Shown{modal->windowTitle(), !cover->pixmap().isNull(), cover->text()};
                qobject_cast<QDialog*>(modal)->reject();
            });
        };
        record();
        parts->activate(parts->gridView, 0);
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(shown.at(0).title, QStringLiteral("Book Details"));
        QVERIFY(shown.at(0).picture);

        // The entry in shown is added while the dialog is still open, so its arrival does not mean
        // that the dialog has gone. The next step needs it closed.
        waitForNoModal();
        record();
        parts->activate(parts->gridView, 1);
        QTRY_COMPARE(shown.size(), 2);
        QVERIFY(!shown.at(1).picture);
        QCOMPARE(shown.at(1).text, QStringLiteral("No cover"));

        // Answered already, and never asked for: nothing opens.
        waitForNoModal();
        record();
        // The callback is armed as before, so a window that opened for this unasked answer would
        // be noted and raise the count to 3.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "onDetailReady", Q_ARG(DetailItem, DetailItem())));
        QTest::qWait(150);
        QCOMPARE(shown.size(), 2);
    }

    // The first row after the change either has another id (2) or the same id as the book but of
    // an author (1). The second case catches a lookup that compares ids without asking whether the
    // row is still a book.
    void detailsAfterTheRowsChanged_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<qint64>("newFirstId");
        QTest::newRow("sort change: another book takes the row") << "sort" << qint64(2);
        QTest::newRow("author picked: an author of the book's id takes the row") << "browse" << qint64(1);
    }

    // The details asked for during a load arrive after its rows replaced
    // the book's row: the picture of what now stands there is not shown.
    void detailsAfterTheRowsChanged()
    {
        QFETCH(QString, change);
        QFETCH(qint64, newFirstId);
        fakecore::setCoverHandler([jpeg = jpegBytes()](const fakecore::Call&) {
            return std::vector<std::uint8_t>(jpeg.begin(), jpeg.end());
        });
        open(configured());
        const QAbstractItemModel* model = parts->gridView->model();
        // With both covers in, the picture cannot be missing at the end just because it was never
        // loaded.
        QTRY_VERIFY(model->index(0, 0).data(BookModel::TileCoverRole).isValid());
        QTRY_VERIFY(model->index(1, 0).data(BookModel::TileCoverRole).isValid());

        // A load still running; the user switches to the grid meanwhile and
        // opens the first book. Book 1 moves to the end, or an author whose
        // id is 1 and whose cover is book 2's takes its row.
        QJsonArray rows;
        // Names the core call that the change will cause, so that the steps below hold, count and
        // release the right one for either row.
        std::string load = "lorvane_books";
        if (change == QLatin1String("sort")) {
            for (int i : {2, 3, 1})
                rows.append(QJsonObject{{"id", i},
                                        {"title", QStringLiteral("Book %1").arg(i)},
                                        {"path", QStringLiteral("/library/book%1").arg(i)}});
        } else {
            load = "lorvane_browse";
            for (int i = 1; i <= 3; ++i)
                rows.append(QJsonObject{{"id", i},
                                        {"name", QStringLiteral("Author %1").arg(i)},
                                        {"book_count", 1},
                                        {"first_book_path", QStringLiteral("/library/book%1").arg(i % 3 + 1)}});
        }
        fakecore::setAnswer(load, envelope(rows));
        fakecore::hold(load);
        // Counted before the change because earlier loads may be on record; the wait below is for
        // exactly one more than that.
        const std::size_t loadsBefore = fakecore::callsOf(load).size();
        if (change == QLatin1String("sort"))
            parts->sort->setCurrentText(QStringLiteral("Z–A"));
        else
            parts->browse->setCurrentText(QStringLiteral("Author"));
        QVERIFY(fakecore::waitForCalls(load, loadsBefore + 1));
        // While the new load is held the old rows are still in the model, so switching to the grid
        // brings back book 1 in row 0 and it can be activated.
        QTest::mouseClick(parts->grid, Qt::LeftButton);
        parts->activate(parts->gridView, 0);

        // Starts as true so that the final check can pass only if the details window came up and
        // was found to have no picture.
        bool picture = true;
        QString title;
        dialogtest::whenModal(this, [&](QWidget* modal) {
            picture = !modal->findChild<QLabel*>("coverLabel")->pixmap().isNull();
            title = modal->windowTitle();
            qobject_cast<QDialog*>(modal)->reject();
        });
        // The details are held before the load is released, so that their answer comes when the
        // new rows and their pictures are in place.
        fakecore::hold("lorvane_book_detail");
        fakecore::release(load);
        // The details follow the load; the new first row gets its picture.
        QTRY_VERIFY(fakecore::running("lorvane_book_detail") == 1);
        // The new first row must have a picture by now; otherwise the details could lack one
        // simply because there was none to take.
        QTRY_VERIFY(model->index(0, 0).data(BookModel::TileCoverRole).isValid());
        QCOMPARE(model->index(0, 0).data(BookModel::IdRole).toLongLong(), newFirstId);
        fakecore::release("lorvane_book_detail");
        QTRY_COMPARE(title, QStringLiteral("Book Details"));
        // The request is still for book 1, the one activated, and not for whatever has taken its
        // row.
        QCOMPARE(fakecore::callsOf("lorvane_book_detail").back().args.at(1), std::string("1"));
        QVERIFY(!picture);
    }

    // "where" is "tool" for the tool bar, "empty" for the button on the empty page, or else the
    // text of a menu. Texts are matched exactly, including the "&" that marks the access key.
    void menusAndButtons_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("opens");
        QTest::newRow("tool bar search") << "tool"
                                         << "🔍"
                                         << "Search Books";
        QTest::newRow("tool bar settings") << "tool"
                                           << "Settings"
                                           << "Settings";
        QTest::newRow("File, Settings") << "&File"
                                        << "&Settings…"
                                        << "Settings";
        QTest::newRow("Help, help") << "&Help"
                                    << "Morvel Lorvane &Help"
                                    << "Morvel Lorvane Help";
        QTest::newRow("Help, about") << "&Help"
                                     << "&About Morvel Lorvane"
                                     << "About Morvel Lorvane";
        QTest::newRow("empty page") << "empty"
                                    << "Open Settings"
                                    << "Settings";
    }

    // Each menu item, tool bar action and button opens its window.
    void menusAndButtons()
    {
        QFETCH(QString, where);
        QFETCH(QString, item);
        QFETCH(QString, opens);
        // An empty list of books leads to the empty page, and it has to be set before open()
        // because the first load decides the page.
        if (where == QLatin1String("empty"))
            fakecore::setAnswer("lorvane_books", envelope(QJsonArray()));
        open(configured());

        QString title;
        dialogtest::whenModal(this, [&](QWidget* modal) {
            title = modal->windowTitle();
            qobject_cast<QDialog*>(modal)->reject();
        });
        if (where == QLatin1String("tool")) {
            parts->toolAction(item)->trigger();
        } else if (where == QLatin1String("empty")) {
            QCOMPARE(parts->page(), QStringLiteral("emptyPage"));
            auto* button = parts->stack->currentWidget()->findChild<QPushButton*>();
            QCOMPARE(button->text(), item);
            QTest::mouseClick(button, Qt::LeftButton);
        } else {
            QMenu* menu = nullptr;
            for (QAction* action : window->menuBar()->actions())
                if (action->text() == where)
                    menu = action->menu();
            // Stops here when no menu has the wanted text, before the pointer is used.
            QVERIFY(menu);
            actionNamed(menu, item)->trigger();
        }
        QTRY_COMPARE(title, opens);
        // A dialog closed without an answer changes nothing.
        QCOMPARE(fakecore::callsOf("lorvane_books").size(), 1u);
        QVERIFY(fakecore::callsOf("lorvane_search").empty());
    }

    // The two menus, item by item, and the changelog in the browser.
    void menuItemsAndChangelog()
    {
        open(configured());
        QStringList menus;
        QMap<QString, QStringList> items;
        for (QAction* action : window->menuBar()->actions()) {
            menus << action->text();
            items[action->text()] = actionTexts(action->menu()->actions());
        }
        QCOMPARE(menus, (QStringList{"&File", "&Help"}));
        // An empty string stands for a separator, which is an action without text.
        QCOMPARE(items["&File"], (QStringList{"&New Window", "&Settings…", "&Open Data Folder", "", "E&xit"}));
        QCOMPARE(items["&Help"], (QStringList{"Morvel Lorvane &Help", "View &Changelog", "", "&About Morvel Lorvane"}));
        QStringList tools;
        for (QAction* action : parts->toolBar->actions())
            tools << action->text();
        // Only the first three actions are compared; the tool bar goes on after them.
        QCOMPARE(tools.mid(0, 3), (QStringList{"🔍", "Reload", "Settings"}));
        QCOMPARE(parts->toolAction("🔍")->toolTip(), QStringLiteral("Search Books"));

        // Notes the addresses the window asks to open, so that the test can compare them. It must
        // exist before the action is triggered.
        dialogtest::UrlRecorder browser;
        for (QAction* action : window->menuBar()->actions().last()->menu()->actions())
            if (action->text() == QLatin1String("View &Changelog"))
                action->trigger();
        // Compared with the address set in use at the moment, since the tests put their own in
        // place of the usual one.
        QCOMPARE(browser.opened, QList<QUrl>{QUrl(UpdateAddresses::current().changelogPage)});
    }

    // An accepted search runs it and shows the back button; a cancelled one
    // does neither.
    void search()
    {
        open(configured());
        // The cancelled search goes first, while the count of search calls is still 0. After an
        // accepted one the count would be 1 already and the back button would be showing.
        for (const bool accept : {false, true}) {
            dialogtest::whenModal(this, [accept](QWidget* modal) {
                modal->findChild<QLineEdit*>("queryEdit")->setText(QStringLiteral("dune"));
                auto* dialog = qobject_cast<QDialog*>(modal);
                accept ? dialog->accept() : dialog->reject();
            });
            parts->toolAction("🔍")->trigger();
            waitForNoModal();
            QTRY_COMPARE(fakecore::callsOf("lorvane_search").size(), accept ? 1u : 0u);
            QTRY_COMPARE(parts->backShown(), accept);
        }
        // The query is in the second argument of the search call, also as JSON. The "2 results"
        // below come from the two rows that init() sets as the search answer.
        QCOMPARE(jsonOf(fakecore::callsOf("lorvane_search").back().args.at(1)).value("query").toString(),
                 QStringLiteral("dune"));
        QCOMPARE(parts->back->text(), QStringLiteral("Library"));
        QTRY_COMPARE(parts->counts->text(), QStringLiteral("2 results"));
    }

    // Save writes the settings, hands them to the store and loads the
    // library afresh from the new place.
    void settingsSaved()
    {
        open(configured());
        dialogtest::whenModal(this, [](QWidget* modal) {
            modal->findChild<QLineEdit*>("localPathEdit")->setText(QStringLiteral("/other/library"));
            qobject_cast<QDialog*>(modal)->accept();
        });
        parts->toolAction("Settings")->trigger();
        // The first load came from open(), so the one caused by saving is the second, and back()
        // below refers to that.
        QTRY_VERIFY(fakecore::callsOf("lorvane_books").size() >= 2u);
        const QJsonObject source = jsonOf(fakecore::callsOf("lorvane_books").back().args.at(0));
        QCOMPARE(source.value("local_dir").toString(), QStringLiteral("/other/library"));
        // The mark "fresh" sets this load apart from a plain retry, which loadErrorBox() expects
        // to be without it.
        QVERIFY(source.contains("fresh"));
        QCOMPARE(windowtest::readSettings().value("LocalLibraryDir").toString(), QStringLiteral("/other/library"));
    }

    // The store settles the stacking-fix question while the settings dialog
    // is open; saving the dialog keeps it settled.
    void settingsSaveKeepsTheStackingFixAnswer()
    {
        // The fix is reported as already installed, so the question is settled without a box, and
        // the only modal window in this test is the settings dialog.
        fakecore::setAnswer("lorvane_stacking_fix_status",
                            envelope(QJsonObject{{"code", 0}, {"installed", true}, {"output", ""}}));
        fakecore::setAnswer("lorvane_open_on_kobo", envelope(QJsonObject{{"status", "opened"}, {"path", "/b"}}));
        // Held so that the settings dialog opens while the stored answer is still false. The
        // dialog therefore starts from settings that are out of date by the time it is saved.
        fakecore::hold("lorvane_stacking_fix_status");
        open(withDevice(false));
        openOnKoboFromMenu(0);
        QTRY_VERIFY(fakecore::callsOf("lorvane_stacking_fix_status").size() >= 1u);

        bool settledMeanwhile = false;
        dialogtest::whenModal(this, [&](QWidget* modal) {
            fakecore::release("lorvane_stacking_fix_status");
            // Waits until the settled answer is in the file before the dialog is accepted. That
            // order is the whole point: saving must not write back the older value the dialog
            // started with.
            QTRY_VERIFY(windowtest::readSettings().value("KoboHandoffPromptDone").toBool());
            settledMeanwhile = true;
            qobject_cast<QDialog*>(modal)->accept();
        });
        parts->toolAction("Settings")->trigger();
        // Checked right after the trigger, so the dialog has to have run and been answered within
        // that call.
        QVERIFY(settledMeanwhile);
        QCOMPARE(windowtest::readSettings().value("KoboHandoffPromptDone").toBool(), true);

        QTRY_VERIFY(fakecore::callsOf("lorvane_open_on_kobo").size() >= 1u);
        openOnKoboFromMenu(1);
        QTRY_VERIFY(fakecore::callsOf("lorvane_open_on_kobo").size() >= 2u);
        // Still one status call after a second open: the running window holds the settled answer
        // too, not just the file.
        QCOMPARE(fakecore::callsOf("lorvane_stacking_fix_status").size(), 1u);
    }

    // A save that fails is told, naming the file; the new settings still
    // apply to this run.
    void settingsSaveFailureIsShown()
    {
        // The window opens with a working settings folder; the folder is blocked only once the
        // dialog is up, so that the save is the one step that fails.
        open(configured());
        const QString folder = QFileInfo(settingsFilePath()).absolutePath();
        QList<Seen> seen;
        dialogtest::whenModal(this, [&](QWidget* modal) {
            modal->findChild<QLineEdit*>("localPathEdit")->setText(QStringLiteral("/other/library"));
            // A file where the settings folder was: nothing can be written.
            QVERIFY(QDir(folder).removeRecursively());
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            // Armed before accept(), as the warning can open from within it. The settings dialog
            // is passed along because it is still open and is not the window wanted here.
            dialogtest::whenModal(
                this,
                [&](QWidget* box) {
                    seen << describe(box, *parts);
                    qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
                },
                modal);
            qobject_cast<QDialog*>(modal)->accept();
        });
        parts->toolAction("Settings")->trigger();
        QTRY_COMPARE(seen.size(), 1);
        // Removed before the comparisons, so that a failed one does not leave the file in the way
        // of the settings folder.
        QFile::remove(folder);
        QCOMPARE(seen.first().title, QStringLiteral("Settings"));
        QCOMPARE(seen.first().icon, QMessageBox::Warning);
        QVERIFY2(seen.first().text.contains(settingsFilePath()), qPrintable(seen.first().text));
        // The new folder reaches the core although it could not be written, so it must have come
        // from memory and not from the file.
        QTRY_VERIFY(fakecore::callsOf("lorvane_books").size() >= 2u);
        QCOMPARE(jsonOf(fakecore::callsOf("lorvane_books").back().args.at(0)).value("local_dir").toString(),
                 QStringLiteral("/other/library"));
    }

    void startUpUpdateCheck_data()
    {
        QTest::addColumn<bool>("check");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    // With "CheckForUpdates" on, the window asks for the published version
    // as it opens and offers a newer one; off, it asks nothing.
    void startUpUpdateCheck()
    {
        QFETCH(bool, check);
        LocalHttpServer server;
        QVERIFY(server.listening());
        // A version far ahead of the running one, with a line break at the end as a text file
        // would have it. The answer is ready before the window opens, because the check starts
        // with it.
        server.setAnswer(200, "99.0\n");
        // All three addresses lead to the local server, so neither the check nor a click on the
        // offer would leave this machine.
        UpdateAddresses::setCurrent({server.url(), server.url("/download"), server.url("/changelog.txt")});
        QString offer;
        dialogtest::whenModal(this, [&](QWidget* modal) {
            offer = modal->windowTitle();
            qobject_cast<QDialog*>(modal)->reject();
        });
        open(configured({{"CheckForUpdates", check}}));
        if (check) {
            QTRY_COMPARE(offer, QStringLiteral("Lorvane Update"));
        } else {
            // Gives a check that should not run time to reach the server and bring up its offer.
            QTest::qWait(300);
            QVERIFY(offer.isEmpty());
        }
        // Exactly one request when the check is on, so asking twice fails as well, and none when
        // it is off.
        QCOMPARE(server.requests(), check ? 1 : 0);
        // The server ends with this method, so its addresses are replaced before another test
        // opens a window.
        windowtest::keepUpdateCheckLocal();
    }
};

// Supplies main() with the application object the widgets need. The moc include after it is
// required because a class with Q_OBJECT is defined in a .cpp file here.
QTEST_MAIN(TestMainWindowPrompts)
#include "test_main_window_prompts.moc"
