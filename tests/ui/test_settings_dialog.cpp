/*
 * Drives the real settings dialog through its widgets and compares the label texts, the settings
 * it returns and the saved file, while a scripted fake core stands in for the library and device
 * calls. Each test builds an AppSettings, opens a dialog on it, finds widgets by object name and
 * clicks or types as a user would. A typical probe sets a fake answer, holds the call to look at
 * the busy state, releases it, then waits for the label to change. The tests share two things, the
 * fake core and the settings file on disk, which is why both are reset around each test.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <functional>

#include "AppSettings.h"
#include "ProtectedPassword.h"
#include "SettingsDialog.h"
#include "SettingsPasswords.h"
#include "fake_core.h"

namespace {

// Builds a success answer in the form the fake core hands back: {{"books", 3}} becomes
// {"ok":{"books":3}}. Failures are written by hand in the tests as {"error":"..."}.
std::string envelope(const QJsonObject& payload)
{
    return QJsonDocument(QJsonObject{{"ok", payload}}).toJson(QJsonDocument::Compact).toStdString();
}

// Text that is not a JSON object gives an empty object, so a later value() is undefined and the
// comparison fails without a crash.
QJsonObject jsonOf(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// Callers use the result without a null check: a missing widget ends the whole run through
// qFatal(), naming the widget, since a renamed object would make later steps meaningless.
template <typename T>
T* part(QWidget* dialog, const char* name)
{
    T* found = dialog->findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no widget named %s", name);
    return found;
}

// The widgets of the current device rows, top to bottom: rows left behind
// by a rebuild are hidden at once, even before they are deleted (new ones
// in a shown dialog are hidden too until shown, but not explicitly).
template <typename T>
QList<T*> rowParts(QWidget* dialog, const char* name)
{
    QList<T*> out;
    for (T* widget : dialog->findChildren<T*>(QLatin1String(name))) {
        // A row retired by hide() is both hidden and marked explicit, so it is skipped. A new row
        // in a dialog not yet shown is hidden without that mark, so it is kept. Indexes therefore
        // refer to the current rows, and callers look widgets up again after each rebuild.
        if (!widget->isHidden() || !widget->testAttribute(Qt::WA_WState_ExplicitShowHide))
            out.append(widget);
    }
    return out;
}

QPushButton* saveButton(QWidget* dialog)
{
    // Found by its standard role and not by its caption, so the test does not depend on the
    // button's text.
    return part<QDialogButtonBox>(dialog, "")->button(QDialogButtonBox::Save);
}

// Acts on the modal widget once exec() has shown it.
void whenModal(std::function<void(QWidget*)> act)
{
    // Must be called before exec(), which blocks. The zero timer fires inside exec()'s own event
    // loop and arms itself again until a modal widget is active; act is copied into each new
    // timer, so it outlives the caller's scope.
    QTimer::singleShot(0, [act] {
        if (QWidget* modal = QApplication::activeModalWidget())
            act(modal);
        else
            whenModal(act);
    });
}

bool isGreen(const QLabel* label)
{
    return label->styleSheet().contains(QLatin1String("color: green"));
}

bool isRed(const QLabel* label)
{
    return label->styleSheet().contains(QLatin1String("color: red"));
}

void writeSettingsFile(const QByteArray& content)
{
    // init() removes this folder before each test, so it has to be made again before the file can
    // be opened.
    QDir().mkpath(QFileInfo(settingsFilePath()).absolutePath());
    QFile file(settingsFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The content is flushed when file goes out of scope, so the settings can be loaded as soon as
    // this function returns.
    file.write(content);
}

} // namespace

class TestSettingsDialog : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test and each data row. It deletes the whole folder around the settings
    // file, not just the file, so a test that needs stored settings has to write them itself.
    void init()
    {
        fakecore::reset();
        QDir(QFileInfo(settingsFilePath()).absolutePath()).removeRecursively();
    }

    // Runs after a failed test as well. waitForDone() has no time limit here: it returns only when
    // the global pool is idle, so a worker from one test cannot report into the next.
    void cleanup()
    {
        fakecore::reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    // A library test counts the books of what the form holds; the label is
    // empty while it runs. "Test SMB" tests what the radio buttons select.
    void probesGoodAndBadLibraries()
    {
        // The answer depends only on local_dir in the request. A request without that key, or with
        // another folder, gets the error, which lets the SMB probe below fail without a second
        // handler.
        fakecore::setHandler("lorvane_count_books", [](const fakecore::Call& call) -> fakecore::Answer {
            if (jsonOf(call.args.at(0)).value("local_dir") == QStringLiteral("/good"))
                return envelope({{"books", 3}});
            return R"({"error":"not found: no metadata.db"})";
        });
        SettingsDialog dialog(AppSettings{});
        auto* path = part<QLineEdit>(&dialog, "localPathEdit");
        auto* label = part<QLabel>(&dialog, "localTestLabel");
        QVERIFY(!path->isEnabled()); // SMB is the default source

        // setText() works on a disabled field, so the local probe runs here with SMB still
        // selected; the request must name the local source all the same.
        path->setText("/good");
        fakecore::hold("lorvane_count_books");
        part<QPushButton>(&dialog, "testLocalButton")->click();
        // The click only starts the call. Waiting until the fake has recorded it makes at(0) below
        // valid.
        QVERIFY(fakecore::waitForCalls("lorvane_count_books", 1));
        // The full text is compared, so an extra field would fail too. QJsonObject keeps its keys
        // sorted, which makes the order predictable.
        QCOMPARE(fakecore::callsOf("lorvane_count_books").at(0).args.at(0),
                 std::string(R"({"local_dir":"/good","source":"local"})"));
        fakecore::release("lorvane_count_books");
        QTRY_COMPARE(label->text(), QStringLiteral("Pass"));
        QVERIFY(isGreen(label));

        path->setText("/bad");
        // The hold keeps the second answer back, so the label can be seen to lose the earlier
        // "Pass" before "Fail" arrives.
        fakecore::hold("lorvane_count_books");
        part<QPushButton>(&dialog, "testLocalButton")->click();
        QCOMPARE(label->text(), QString());
        fakecore::release("lorvane_count_books");
        QTRY_COMPARE(label->text(), QStringLiteral("Fail"));
        QVERIFY(isRed(label));

        part<QRadioButton>(&dialog, "localRadio")->setChecked(true);
        path->setText("/good");
        // Only "/good" is answered with a book count, so "Pass" from the SMB button proves that it
        // tested the local folder the radio button selects.
        part<QPushButton>(&dialog, "testSmbButton")->click();
        QTRY_COMPARE(part<QLabel>(&dialog, "smbTestLabel")->text(), QStringLiteral("Pass"));

        part<QRadioButton>(&dialog, "smbRadio")->setChecked(true);
        part<QLineEdit>(&dialog, "hostEdit")->setText("nas");
        // The path field still holds "/good", so "Fail" shows that the SMB request does not carry
        // it. Waiting for that label also makes back() the call of this click.
        part<QPushButton>(&dialog, "testCalibreButton")->click();
        QTRY_COMPARE(part<QLabel>(&dialog, "calibreTestLabel")->text(), QStringLiteral("Fail"));
        QCOMPARE(jsonOf(fakecore::callsOf("lorvane_count_books").back().args.at(0)).value("host").toString(),
                 QStringLiteral("nas"));
    }

    // A device test sends "echo ok" with the row's password; an answer that
    // arrives after the rows were rebuilt is dropped.
    void deviceTestAfterARebuildIsDropped()
    {
        AppSettings settings;
        settings.koboIps = {"10.0.0.2", "10.0.0.3"};
        setKoboPassword(settings, "10.0.0.2", "pw");
        // The output has a space before and a line feed after "ok", so the row must pass whatever
        // whitespace surrounds the word.
        fakecore::setAnswer("lorvane_kobo_exec", envelope({{"code", 0}, {"output", " ok\n"}}));
        SettingsDialog dialog(settings);

        rowParts<QPushButton>(&dialog, "koboTestButton").at(0)->click();
        QTRY_COMPARE(rowParts<QLabel>(&dialog, "koboRowStatus").at(0)->text(), QStringLiteral("Pass"));
        QCOMPARE(fakecore::callsOf("lorvane_kobo_exec").at(0).args.at(0),
                 std::string(R"({"cmd":"echo ok","ip":"10.0.0.2","password":"pw","timeout_secs":6})"));

        fakecore::hold("lorvane_kobo_exec");
        rowParts<QPushButton>(&dialog, "koboTestButton").at(1)->click();
        QCOMPARE(rowParts<QLabel>(&dialog, "koboRowStatus").at(1)->text(), QStringLiteral("…"));
        // The count covers the whole test: the finished call of the first row is one, this held
        // call is the second.
        QVERIFY(fakecore::waitForCalls("lorvane_kobo_exec", 2));
        rowParts<QPushButton>(&dialog, "koboStarButton").at(1)->click(); // rebuilds the rows
        fakecore::release("lorvane_kobo_exec");
        // waitForDone() lets the worker finish, and the short wait lets its result reach the
        // dialog's event loop. Without both, the empty labels below could just mean that the
        // answer had not come yet.
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);

        QCOMPARE(dialog.settings().koboIp, QStringLiteral("10.0.0.3"));
        QCOMPARE(part<QLabel>(&dialog, "koboStatusLabel")->text(), QStringLiteral("Default Kobo: 10.0.0.3"));
        const auto labels = rowParts<QLabel>(&dialog, "koboRowStatus");
        QCOMPARE(labels.size(), 2);
        // Both labels must be blank: the late answer is not shown, and the first row's earlier
        // "Pass" did not survive the rebuild.
        for (const QLabel* label : labels)
            QCOMPARE(label->text(), QString());
        QCOMPARE(rowParts<QPushButton>(&dialog, "koboStarButton").at(1)->text(), QStringLiteral("★"));

        // A failing call reads "Fail".
        fakecore::setAnswer("lorvane_kobo_exec", R"({"error":"missing ip"})");
        rowParts<QPushButton>(&dialog, "koboTestButton").at(0)->click();
        QTRY_COMPARE(rowParts<QLabel>(&dialog, "koboRowStatus").at(0)->text(), QStringLiteral("Fail"));
    }

    // The row actions, each rebuilding the rows from inside one of their own
    // signals: add, rename in place (Enter), reveal, remove.
    void deviceRowsFollowTheirActions()
    {
        AppSettings settings;
        // A default made of spaces counts as none, so the first device added below becomes the
        // default.
        settings.koboIp = "  ";
        SettingsDialog dialog(settings);
        auto* ipEdit = part<QLineEdit>(&dialog, "koboIpEdit");
        auto* add = part<QPushButton>(&dialog, "koboAddButton");
        auto* status = part<QLabel>(&dialog, "koboStatusLabel");

        add->click();
        QCOMPARE(status->text(), QStringLiteral("Enter a Kobo IP address first."));
        ipEdit->setText(" 10.0.0.2 ");
        add->click();
        QCOMPARE(status->text(), QStringLiteral("Added 10.0.0.2 (default)"));
        QCOMPARE(ipEdit->text(), QString());
        // The earlier entry was typed with spaces and stored without them, so the plain address is
        // a duplicate. The list checked below still has two entries, and the second device does
        // not take over the default.
        ipEdit->setText("10.0.0.2");
        add->click();
        QCOMPARE(status->text(), QStringLiteral("10.0.0.2 is already listed."));
        ipEdit->setText("10.0.0.3");
        add->click();
        QCOMPARE(status->text(), QStringLiteral("Added 10.0.0.3"));
        QCOMPARE(dialog.settings().koboIps, QStringList({"10.0.0.2", "10.0.0.3"}));
        QCOMPARE(rowParts<QPushButton>(&dialog, "koboStarButton").at(0)->text(), QStringLiteral("★"));

        // Typed as key events, which emit textEdited as a user's typing does; setText() emits only
        // textChanged.
        QTest::keyClicks(rowParts<QLineEdit>(&dialog, "koboPasswordEdit").at(0), "pw");
        QLineEdit* address = rowParts<QLineEdit>(&dialog, "koboAddressEdit").at(0);
        address->setText(" 10.0.0.9 ");
        QTest::keyClick(address, Qt::Key_Return);
        // Deletes now whatever the rebuild passed to deleteLater(), so a late use of the old row
        // would show up here. The address pointer may dangle from this line on.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The renamed device keeps its place in the list, its role as default and its password,
        // which moves to the new address as its key.
        QCOMPARE(dialog.settings().koboIps, QStringList({"10.0.0.9", "10.0.0.3"}));
        QCOMPARE(dialog.settings().koboIp, QStringLiteral("10.0.0.9"));
        QCOMPARE(koboPasswordFor(dialog.settings(), "10.0.0.9"), QStringLiteral("pw"));
        QCOMPARE(rowParts<QLineEdit>(&dialog, "koboAddressEdit").size(), 2);

        // The rows are rebuilt by this click too, so the password field and the button are looked
        // up again to see the new state.
        rowParts<QPushButton>(&dialog, "koboShowButton").at(0)->click();
        QCOMPARE(rowParts<QLineEdit>(&dialog, "koboPasswordEdit").at(0)->echoMode(), QLineEdit::Normal);
        QCOMPARE(rowParts<QPushButton>(&dialog, "koboShowButton").at(0)->text(), QStringLiteral("Hide"));

        rowParts<QPushButton>(&dialog, "koboRemoveButton").at(0)->click();
        QCOMPARE(dialog.settings().koboIps, QStringList({"10.0.0.3"}));
        QCOMPARE(dialog.settings().koboIp, QString());
        QVERIFY(dialog.settings().koboPasswords.isEmpty());
        QCOMPARE(rowParts<QLineEdit>(&dialog, "koboAddressEdit").size(), 1);
    }

    void enterInAField_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("closes");
        QTest::newRow("new device address") << "koboIpEdit" << false;
        QTest::newRow("device row address") << "koboAddressEdit" << false;
        QTest::newRow("SMB server") << "hostEdit" << true;
    }

    // Enter in a device address field adds or renames the device and leaves
    // the dialog open; Enter elsewhere still saves and closes it.
    void enterInAField()
    {
        QFETCH(QString, field);
        QFETCH(bool, closes);
        AppSettings settings;
        settings.koboIps = {"10.0.0.2"};
        settings.koboIp = "10.0.0.2";
        SettingsDialog dialog(settings);
        // QDialog passes Enter on to its default button only if that button is visible, so without
        // showing the dialog no field could close it and the test would prove little.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        // rowParts() also finds fields outside the device rows, as it selects by object name
        // alone; such a field is simply the only entry.
        auto* edit = rowParts<QLineEdit>(&dialog, qPrintable(field)).at(0);
        edit->setFocus();
        edit->setText("10.0.0.5");
        QTest::keyClick(edit, Qt::Key_Return);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QCOMPARE(dialog.isVisible(), !closes);
        // result() is Rejected in a dialog that has not finished, so for the device fields this
        // means "not accepted", not "cancelled".
        QCOMPARE(dialog.result(), closes ? int(QDialog::Accepted) : int(QDialog::Rejected));
        if (field == QLatin1String("koboIpEdit")) {
            QCOMPARE(dialog.settings().koboIps, QStringList({"10.0.0.2", "10.0.0.5"}));
            QCOMPARE(part<QLabel>(&dialog, "koboStatusLabel")->text(), QStringLiteral("Added 10.0.0.5"));
            // The field for new devices is not part of a row, so edit is still valid here. The
            // branch for row addresses leaves it alone, since the rename replaced that row.
            QCOMPARE(edit->text(), QString());
        } else if (field == QLatin1String("koboAddressEdit")) {
            QCOMPARE(dialog.settings().koboIps, QStringList({"10.0.0.5"}));
            QCOMPARE(dialog.settings().koboIp, QStringLiteral("10.0.0.5"));
        } else {
            // value(0) gives a default server when the list is empty, so a lost server fails the
            // comparison and does not index out of range.
            QCOMPARE(dialog.settings().smbServers.value(0).host, QStringLiteral("10.0.0.5"));
        }

        // The next Enter in the same kind of field is treated alike.
        if (!closes) {
            auto* again = rowParts<QLineEdit>(&dialog, qPrintable(field)).at(0);
            again->setFocus();
            again->setText("10.0.0.6");
            QTest::keyClick(again, Qt::Key_Return);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(dialog.isVisible());
            QVERIFY(dialog.settings().koboIps.contains("10.0.0.6"));
        }
    }

    void installsTheStackingFix_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("done");
        // 150 characters, cut to 120 in the message: 100 times "a" and 20 times "b". The change of
        // letter makes a cut at another length easy to see.
        const QString longText = QString(100, QLatin1Char('a')) + QString(50, QLatin1Char('b'));
        QTest::newRow("installed") << R"({"ok":{"output":"ok","state":"installed"}})"
                                   << "Stacking fix installed on 10.0.0.2" << true;
        QTest::newRow("already") << R"({"ok":{"output":"ok","state":"already"}})"
                                 << "Stacking fix already on 10.0.0.2" << true;
        QTest::newRow("call failed, cut") << QStringLiteral(R"({"error":"%1"})").arg(longText)
                                          << "Stacking fix failed on 10.0.0.2: " + longText.left(120) << false;
        // The call itself succeeds here. Only the states "installed" and "already" count as done;
        // with another one the device's output becomes the reason shown.
        QTest::newRow("other state") << R"({"ok":{"output":"no ssh","state":""}})"
                                     << "Stacking fix failed on 10.0.0.2: no ssh" << false;
        // The device's output is shown as it came, never as markup.
        const QString markup = QStringLiteral("<font color=green><b>Stacking fix installed</b></font>"
                                              "<img src=/some/local.png>");
        // The markup has no double quotes, so it can go into the JSON text without escaping. At 79
        // characters it is also below the cut at 120.
        QTest::newRow("markup from the device") << QStringLiteral(R"({"ok":{"output":"%1","state":"no"}})").arg(markup)
                                                << "Stacking fix failed on 10.0.0.2: " + markup << false;
    }

    // On the active device: the default one, else the only listed one.
    void installsTheStackingFix()
    {
        QFETCH(QString, answer);
        QFETCH(QString, message);
        QFETCH(bool, done);
        AppSettings settings;
        settings.koboIps = {"10.0.0.2", "10.0.0.3"};
        SettingsDialog dialog(settings);
        auto* install = part<QPushButton>(&dialog, "installFixButton");
        auto* status = part<QLabel>(&dialog, "koboStatusLabel");
        install->click();
        QCOMPARE(status->text(), QStringLiteral("No active Kobo — add an IP first."));
        rowParts<QPushButton>(&dialog, "koboRemoveButton").at(1)->click();

        fakecore::setAnswer("lorvane_install_stacking_fix", answer.toStdString());
        // Held so that the disabled button and the progress text can be checked before the answer
        // replaces them.
        fakecore::hold("lorvane_install_stacking_fix");
        install->click();
        QVERIFY(!install->isEnabled());
        QCOMPARE(status->text(), QStringLiteral("Installing stacking fix on 10.0.0.2…"));
        QVERIFY(fakecore::waitForCalls("lorvane_install_stacking_fix", 1));
        QCOMPARE(fakecore::callsOf("lorvane_install_stacking_fix").at(0).args.at(0), std::string("10.0.0.2"));
        fakecore::release("lorvane_install_stacking_fix");

        // The button coming back is the sign that the answer was handled; the status and the
        // stored flag are read only after that.
        QTRY_VERIFY(install->isEnabled());
        QCOMPARE(status->text(), message);
        QCOMPARE(status->textFormat(), Qt::PlainText);
        QCOMPARE(isGreen(status), done);
        QCOMPARE(isRed(status), !done);
        // A fix that was already there sets the flag just as a new install does; a failure leaves
        // it unset, as it was.
        QCOMPARE(dialog.settings().koboHandoffPromptDone, done);
    }

    // The whole form filled in and saved through exec(), as the window runs
    // it, gives the settings file every key with the typed values.
    void aSavedDialogGivesTheSettingsFile()
    {
        AppSettings start;
        start.themePreference = 7; // shown as Dark, kept unless another is picked
        // No step below touches the sort order, so the 3 must come through the dialog unchanged.
        start.sortOrder = 3;
        SettingsDialog dialog(start);
        QCOMPARE(part<QComboBox>(&dialog, "themeCombo")->currentText(), QStringLiteral("Dark"));

        whenModal([](QWidget* modal) {
            // Has to come first: the path field is disabled while SMB is the source, and a
            // disabled widget ignores key events. The SMB fields still take typing after the
            // switch, and their values are saved too.
            part<QRadioButton>(modal, "localRadio")->setChecked(true);
            QTest::keyClicks(part<QLineEdit>(modal, "localPathEdit"), "/lib");
            QTest::keyClicks(part<QLineEdit>(modal, "hostEdit"), "nas");
            QTest::keyClicks(part<QLineEdit>(modal, "shareEdit"), "books");
            QTest::keyClicks(part<QLineEdit>(modal, "calibrePathEdit"), "calibre/");
            QTest::keyClicks(part<QLineEdit>(modal, "userEdit"), "me");
            QTest::keyClicks(part<QLineEdit>(modal, "passwordEdit"), "s3cret");
            QTest::keyClicks(part<QLineEdit>(modal, "koboIpEdit"), " 10.0.0.2 ");
            // The password field typed into next belongs to the row that this click creates. As
            // the first device, it also becomes the default, which gives KoboIp below.
            part<QPushButton>(modal, "koboAddButton")->click();
            QTest::keyClicks(rowParts<QLineEdit>(modal, "koboPasswordEdit").at(0), "kpw");
            part<QCheckBox>(modal, "updateCheckBox")->setChecked(false);
            saveButton(modal)->click();
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QVERIFY(saveSettings(dialog.settings()));

        QFile file(settingsFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
        // Passwords are sealed; they are checked by reading the file back.
        for (const char* key : {"Passwords", "KoboPasswords"}) {
            // toObject() returns a copy, so the replaced values reach saved only through the
            // insert() after the loop. An empty object would pass the loop but fail the full
            // comparison.
            QJsonObject passwords = saved.value(key).toObject();
            for (auto it = passwords.begin(); it != passwords.end(); ++it) {
                QVERIFY(it->toString().startsWith(ProtectedPassword::marker()));
                *it = "sealed";
            }
            saved.insert(key, passwords);
        }
        // Comparing whole objects makes a missing key fail as well as an unexpected one. Values
        // that were never typed, such as port 445, are the defaults a new entry gets.
        const QJsonObject expected{
            {"BrowseMode", 0},
            {"CheckForUpdates", false},
            {"KoboHandoffPromptDone", false},
            {"KoboIp", "10.0.0.2"},
            {"KoboIps", QJsonArray{"10.0.0.2"}},
            {"KoboPasswords", QJsonObject{{"10.0.0.2", "sealed"}}},
            {"LibrarySource", "local"},
            {"LocalLibraryDir", "/lib"},
            {"Passwords", QJsonObject{{"nas", "sealed"}}},
            {"SmbServers",
             QJsonArray{QJsonObject{
                 {"Label", ""},
                 {"Host", "nas"},
                 {"Port", 445},
                 {"User", "me"},
                 {"Domain", ""},
                 {"Shares", QJsonArray{QJsonObject{{"Name", "books"}, {"CalibreMetadataPath", "calibre/"}}}},
             }}},
            {"SortOrder", 3},
            {"ThemePreference", 7},
            {"ViewMode", "grid"},
        };
        QCOMPARE(saved, expected);
        // Shows that the sealed texts open again to what was typed, which the placeholders above
        // cannot show.
        const AppSettings again = loadSettings();
        QCOMPARE(smbPasswordFor(again, "nas"), QStringLiteral("s3cret"));
        QCOMPARE(koboPasswordFor(again, "10.0.0.2"), QStringLiteral("kpw"));
    }

    // A password this account cannot open stays through a save that did not
    // touch it; emptying its field, or removing its device, drops it.
    void clearingAPasswordDropsOneThatCouldNotBeOpened()
    {
        // Each password has the sealed form but a body that cannot be opened, so loading puts it
        // in the sealed maps, where the counts below find one and two entries.
        writeSettingsFile(R"({"SmbServers": [{"Host": "nas", "Shares": [{"Name": "s"}]}],
                              "Passwords": {"nas": "lvprot:dpapi:AAAA"},
                              "KoboIps": ["10.0.0.5", "10.0.0.6"],
                              "KoboPasswords": {"10.0.0.5": "lvprot:dpapi:BBBB", "10.0.0.6": "lvprot:dpapi:CCCC"}})");
        const AppSettings start = loadSettings();
        QCOMPARE(start.sealedPasswords.size(), 1);
        QCOMPARE(start.sealedKoboPasswords.size(), 2);

        // Both dialogs start from the same loaded settings, so the first save cannot influence the
        // second.
        SettingsDialog untouched(start);
        saveButton(&untouched)->click();
        QCOMPARE(untouched.result(), int(QDialog::Accepted));
        QCOMPARE(untouched.settings().sealedPasswords, start.sealedPasswords);
        QCOMPARE(untouched.settings().sealedKoboPasswords, start.sealedKoboPasswords);

        SettingsDialog cleared(start);
        auto* password = part<QLineEdit>(&cleared, "passwordEdit");
        // Typing a letter and deleting it brings the text back to what it was, so a comparison of
        // the text before and after would see no change. The edit itself must drop the sealed
        // password.
        QTest::keyClick(password, Qt::Key_X);
        QTest::keyClick(password, Qt::Key_Backspace);
        rowParts<QPushButton>(&cleared, "koboRemoveButton").at(1)->click();
        saveButton(&cleared)->click();
        QVERIFY(cleared.settings().sealedPasswords.isEmpty());
        QCOMPARE(cleared.settings().sealedKoboPasswords.keys(), QStringList({"10.0.0.5"}));

        // A second round through the file checks that the dropped passwords do not come back from
        // the earlier content and that the kept one is still stored sealed.
        QVERIFY(saveSettings(cleared.settings()));
        const AppSettings saved = loadSettings();
        QVERIFY(saved.passwords.isEmpty() && saved.sealedPasswords.isEmpty());
        QCOMPARE(saved.sealedKoboPasswords.keys(), QStringList({"10.0.0.5"}));
    }
};

// The test class is declared in this source file, so the moc output has to be included after it
// for its Q_OBJECT code to be compiled.
QTEST_MAIN(TestSettingsDialog)
#include "test_settings_dialog.moc"
