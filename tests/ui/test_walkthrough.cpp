#include <QApplication>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "MainWindow.h"
#include "epub_fixture.h"
#include "kobo/device_book_path.h"
#include "kobo/device_index.h"
#include "library_fixture.h"
#include "util/paths.h"
#include "window_test_support.h"

// The whole program as a user meets it, over the real core: a generated
// library on a real smbd share and a real sshd standing in for the Kobo
// (both started by the rigs that run this program). The share is set up
// in the settings dialog; then browse, search, details, reading a book on
// the device (with the stacking-fix question), sending a book the device
// lacks, and a library that cannot be read, answered with each button.

namespace fx = lorvane::fixtures;
namespace fs = std::filesystem;
using windowtest::Parts;

namespace {

constexpr int LoadTimeoutMs = 30000;

QString env(const char* name)
{
    return qEnvironmentVariable(name);
}

const fs::path Onboard = "/mnt/onboard";
const fs::path LaunchedLog = "/tmp/koreader-launched.log";

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct Book {
    const char* title;
    const char* author;
    const char* series; // nullptr: none
};

const Book Books[] = {
    {"Dune", "Frank Herbert", "Dune"},          {"Children of Dune", "Frank Herbert", "Dune"},
    {"Emma", "Jane Austen", nullptr},           {"Persuasion", "Jane Austen", nullptr},
    {"Neuromancer", "William Gibson", nullptr}, {"Count Zero", "William Gibson", nullptr},
};

// The device path the program predicts for a library book.
std::string predictedPath(const Book& book)
{
    return lorvane::device_book_path(book.title, fx::author_sort_of(book.author), std::string_view(book.author));
}

// The box the window shows for a failed device call. The walkthrough
// expects none: watchDeviceFailures() answers it, never a whenModal step.
bool isDeviceFailureBox(QWidget* modal)
{
    return qobject_cast<QMessageBox*>(modal) && modal->windowTitle() == QLatin1String("Kobo");
}

// Polls for the next modal window other than `ignore` and hands it to `act`.
void whenModal(QObject* owner, const std::function<void(QWidget*)>& act, QWidget* ignore = nullptr)
{
    auto* timer = new QTimer(owner);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, ignore] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == ignore || !modal->isVisible() || isDeviceFailureBox(modal))
            return;
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

template <typename T>
T* part(QWidget* parent, const char* name)
{
    T* found = parent->findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no widget named %s", name);
    return found;
}

bool hasLabel(QWidget* parent, const QString& text)
{
    for (const QLabel* label : parent->findChildren<QLabel*>())
        if (label->text() == text)
            return true;
    return false;
}

} // namespace

// QTRY_COMPARE for what a device call brings about. A failed call ends the
// wait at once and fails with the text of the box it showed.
#define QTRY_COMPARE_FROM_DEVICE(actual, expected)                                                                     \
    do {                                                                                                               \
        waitUnlessDeviceFailed([&] { return (actual) == (expected); });                                                \
        QVERIFY2(deviceFailure.isEmpty(), qPrintable(QStringLiteral("a device call failed: ") + deviceFailure));       \
        QCOMPARE(actual, expected);                                                                                    \
    } while (false)

class TestWalkthrough : public QObject {
    Q_OBJECT

private:
    QString shareFolder;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<Parts> parts;
    // The text of the box a failed device call showed.
    QString deviceFailure;

    int rowOf(const QString& title) const
    {
        for (int row = 0; row < parts->rows(); ++row)
            if (parts->titleAt(row) == title)
                return row;
        return -1;
    }

    void waitForLoad() { QTRY_VERIFY_WITH_TIMEOUT(parts->page() != QLatin1String("loadingPage"), LoadTimeoutMs); }

    void openWindow(const QJsonObject& settings)
    {
        windowtest::writeSettings(settings);
        window = std::make_unique<MainWindow>();
        parts = std::make_unique<Parts>(*window);
        QVERIFY(parts->allFound());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // The device settings, the share left for the settings dialog.
    QJsonObject deviceOnly() const
    {
        const QString ip = env("LORVANE_DEVICE_IP");
        return {{"CheckForUpdates", false},
                {"KoboIp", ip},
                {"KoboPasswords", QJsonObject{{ip, env("LORVANE_DEVICE_PASSWORD")}}}};
    }

    // A failed device call's box is closed as soon as it shows, with every
    // window beneath it that waits for what the call would have brought (the
    // book's details wait for the book to open), so no wait stays held by a
    // window that nobody answers.
    void watchDeviceFailures()
    {
        auto* timer = new QTimer(this);
        timer->setInterval(20);
        connect(timer, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!isDeviceFailureBox(modal) || !modal->isVisible())
                return;
            if (deviceFailure.isEmpty())
                deviceFailure = qobject_cast<QMessageBox*>(modal)->text();
            QDialog* closed = nullptr;
            while (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                if (dialog == closed)
                    break;
                dialog->reject();
                closed = dialog;
            }
        });
        timer->start();
    }

    // Waits up to LoadTimeoutMs for `done`, and no longer once a device call failed.
    void waitUnlessDeviceFailed(const std::function<bool()>& done)
    {
        QDeadlineTimer deadline(LoadTimeoutMs);
        while (!done() && deviceFailure.isEmpty() && !deadline.hasExpired())
            QTest::qWait(20);
    }

    void chooseFromContextMenu(const QString& title, const QString& item)
    {
        const int row = rowOf(title);
        QVERIFY(row >= 0);
        auto* timer = new QTimer(this);
        timer->setInterval(20);
        connect(timer, &QTimer::timeout, timer, [timer, item] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible())
                return;
            timer->stop();
            timer->deleteLater();
            for (QAction* action : menu->actions())
                if (action->text() == item)
                    menu->setActiveAction(action);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        timer->start();
        QListView* view = parts->gridView;
        const QPoint pos = view->visualRect(view->model()->index(row, 0)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, view->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(view->viewport(), &event);
    }

private slots:
    void initTestCase()
    {
        shareFolder = env("LORVANE_SMB_DIR");
        if (shareFolder.isEmpty() || env("LORVANE_DEVICE_IP").isEmpty())
            QSKIP("runs inside the share and device rigs");
        windowtest::keepUpdateCheckLocal();

        fx::LibrarySpec spec;
        for (const Book& book : Books) {
            fx::EpubSpec epub;
            epub.opf = fx::opf_text("<dc:title>" + std::string(book.title) + "</dc:title>", "");
            fx::BookSpec b;
            b.title = book.title;
            b.authors = {book.author};
            if (book.series)
                b.series = book.series;
            b.tags = {"fiction"};
            b.formats = {"EPUB"};
            b.files = {{std::string(book.title) + " - " + book.author + ".epub", fx::epub_bytes(epub)}};
            spec.books.push_back(b);
        }
        const fs::path share = shareFolder.toStdString();
        fs::remove_all(share / "calibre");
        fx::write_library(share / "calibre", spec);
    }

    void init()
    {
        // A fresh device: a stand-in launcher that logs what it opens, the
        // first book already there, no stacking fix, nothing remembered of
        // the device from an earlier run (the rig makes a new host key).
        for (const auto& entry : fs::directory_iterator(Onboard))
            fs::remove_all(entry.path());
        writeText(Onboard / ".adds/koreader/koreader.sh",
                  "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + LaunchedLog.string() + "\n");
        fs::permissions(Onboard / ".adds/koreader/koreader.sh", fs::perms::owner_all);
        writeText(predictedPath(Books[0]), "epub");
        fs::remove(LaunchedLog);
        fs::remove(lorvane::device_index_file());
        fs::remove(lorvane::app_data_dir() / "kobo_known_hosts");
        QFile::remove(settingsFilePath());
        deviceFailure.clear();
        watchDeviceFailures();
    }

    void cleanup()
    {
        qDeleteAll(findChildren<QTimer*>());
        while (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            QCoreApplication::processEvents();
        }
        parts.reset();
        window.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    void walkthrough()
    {
        // First start: nothing configured, the empty page says what to set.
        openWindow(deviceOnly());
        QTRY_COMPARE_WITH_TIMEOUT(parts->page(), QStringLiteral("emptyPage"), LoadTimeoutMs);

        // The share, set in the settings dialog opened from the empty page.
        bool saved = false;
        whenModal(this, [&](QWidget* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Settings"));
            part<QRadioButton>(dialog, "smbRadio")->click();
            part<QLineEdit>(dialog, "hostEdit")->setText(env("LORVANE_SMB_HOST"));
            part<QLineEdit>(dialog, "shareEdit")->setText(env("LORVANE_SMB_SHARE"));
            part<QLineEdit>(dialog, "calibrePathEdit")->setText(QStringLiteral("calibre"));
            part<QLineEdit>(dialog, "userEdit")->setText(env("LORVANE_SMB_USER"));
            QTest::keyClicks(part<QLineEdit>(dialog, "passwordEdit"), env("LORVANE_SMB_PASS"));
            QTest::mouseClick(part<QDialogButtonBox>(dialog, "")->button(QDialogButtonBox::Save), Qt::LeftButton);
            saved = true;
        });
        QTest::mouseClick(part<QPushButton>(window.get(), "openSettingsButton"), Qt::LeftButton);
        QVERIFY(saved);
        QTRY_COMPARE_WITH_TIMEOUT(parts->counts->text(), QStringLiteral("6 books"), LoadTimeoutMs);
        waitForLoad();
        QCOMPARE(parts->page(), QStringLiteral("gridView"));
        const QJsonObject file = windowtest::readSettings();
        QCOMPARE(file.value("LibrarySource").toString(), QStringLiteral("smb"));
        QVERIFY(!file.value("Passwords")
                     .toObject()
                     .value(env("LORVANE_SMB_HOST"))
                     .toString()
                     .contains(env("LORVANE_SMB_PASS")));

        // Browse: an author's books and back.
        parts->browse->setCurrentText(QStringLiteral("Author"));
        QTRY_COMPARE_WITH_TIMEOUT(parts->counts->text(), QStringLiteral("3 authors"), LoadTimeoutMs);
        waitForLoad();
        parts->activate(parts->gridView, rowOf(QStringLiteral("Jane Austen")));
        QTRY_COMPARE_WITH_TIMEOUT(parts->counts->text(), QStringLiteral("2 books"), LoadTimeoutMs);
        waitForLoad();
        QVERIFY(rowOf(QStringLiteral("Emma")) >= 0);
        QTest::mouseClick(parts->back, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(parts->counts->text(), QStringLiteral("3 authors"), LoadTimeoutMs);
        parts->browse->setCurrentText(QStringLiteral("Books"));
        QTRY_COMPARE_WITH_TIMEOUT(parts->counts->text(), QStringLiteral("6 books"), LoadTimeoutMs);
        waitForLoad();

        // Search by title.
        whenModal(this, [](QWidget* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Search Books"));
            part<QLineEdit>(dialog, "titleEdit")->setText(QStringLiteral("dune"));
            QTest::mouseClick(part<QDialogButtonBox>(dialog, "")->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        parts->toolAction(QStringLiteral("🔍"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(parts->rows() == 2 && parts->page() == QLatin1String("gridView"), LoadTimeoutMs);
        QVERIFY(rowOf(QStringLiteral("Dune")) >= 0 && rowOf(QStringLiteral("Children of Dune")) >= 0);
        QTRY_VERIFY(parts->backShown());

        // Details of a book, then "Read on Kobo" there: the device lacks the
        // stacking fix, the user installs it, and the book opens.
        QString question;
        QString details;
        whenModal(this, [&](QWidget* dialog) {
            details = dialog->windowTitle();
            QVERIFY(hasLabel(dialog, QStringLiteral("Dune")));
            whenModal(
                this,
                [&](QWidget* box) {
                    question = box->windowTitle();
                    auto* messageBox = qobject_cast<QMessageBox*>(box);
                    QVERIFY(messageBox);
                    for (QAbstractButton* button : messageBox->buttons())
                        if (button->text() == QLatin1String("Install"))
                            button->click();
                },
                dialog);
            QTest::mouseClick(part<QPushButton>(dialog, "readButton"), Qt::LeftButton);
        });
        parts->activate(parts->gridView, rowOf(QStringLiteral("Dune")));
        QTRY_COMPARE_FROM_DEVICE(question, QStringLiteral("KOReader stacking fix"));
        QCOMPARE(details, QStringLiteral("Book Details"));
        QTRY_COMPARE_FROM_DEVICE(parts->counts->text(), QStringLiteral("Opened on Kobo: Dune"));
        // The details window closes itself once the book is open.
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QVERIFY(fs::exists(Onboard / ".adds/koreader/patches/2-handoff.lua"));
        // The device starts the launcher in the background: it may log a moment
        // after the open has answered.
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(readText(LaunchedLog)),
                                  QString::fromStdString(predictedPath(Books[0]) + "\n"), LoadTimeoutMs);
        QVERIFY(windowtest::readSettings().value("KoboHandoffPromptDone").toBool());

        // A book the device lacks: it offers to send it, with its size.
        QTest::mouseClick(parts->back, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(parts->counts->text(), QStringLiteral("6 books"), LoadTimeoutMs);
        waitForLoad();
        QString offer;
        whenModal(this, [&](QWidget* box) {
            auto* messageBox = qobject_cast<QMessageBox*>(box);
            QVERIFY(messageBox);
            offer = messageBox->windowTitle() + "|" + messageBox->text();
            messageBox->button(QMessageBox::Ok)->click();
        });
        chooseFromContextMenu(QStringLiteral("Emma"), QStringLiteral("Open on Kobo"));
        QTRY_COMPARE_FROM_DEVICE(offer.isEmpty(), false);
        QVERIFY2(offer.startsWith(QStringLiteral("Not on Kobo|")), qPrintable(offer));
        QVERIFY2(offer.contains(QRegularExpression(QStringLiteral("\n\nSync this \\d+ KB book to Kobo via WiFi\\?$"))),
                 qPrintable(offer));
        QTRY_COMPARE_FROM_DEVICE(parts->counts->text(), QStringLiteral("Opened on Kobo: Emma"));
        const std::string sent = predictedPath(Books[2]);
        QVERIFY(fs::exists(sent));
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(readText(LaunchedLog)),
                                  QString::fromStdString(predictedPath(Books[0]) + "\n" + sent + "\n"), LoadTimeoutMs);
    }

    // A share folder without a library: the error box at start-up, answered
    // with Cancel, then No (try again, which fails again), then Yes, which
    // opens the settings where the folder is put right.
    void loadErrorAnsweredWithEachButton()
    {
        QJsonObject settings = deviceOnly();
        settings.insert("LibrarySource", "smb");
        settings.insert("SmbServers", QJsonArray{QJsonObject{
                                          {"Host", env("LORVANE_SMB_HOST")},
                                          {"User", env("LORVANE_SMB_USER")},
                                          {"Shares", QJsonArray{QJsonObject{{"Name", env("LORVANE_SMB_SHARE")},
                                                                            {"CalibreMetadataPath", "no-library"}}}},
                                      }});
        settings.insert("Passwords", QJsonObject{{env("LORVANE_SMB_HOST"), env("LORVANE_SMB_PASS")}});

        QStringList boxes;
        // Answers the next box with `button`; `then` is armed before the
        // click for the window the answer opens.
        const auto answerWith = [&](QMessageBox::StandardButton button, const std::function<void()>& then = {}) {
            whenModal(this, [&, button, then](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                QVERIFY(box);
                boxes << box->windowTitle();
                QVERIFY2(box->text().endsWith(QStringLiteral("\n\nOpen Settings?")), qPrintable(box->text()));
                QVERIFY2(box->text().contains(QStringLiteral("no-library")), qPrintable(box->text()));
                if (then)
                    then();
                box->button(button)->click();
            });
        };

        answerWith(QMessageBox::Cancel);
        openWindow(settings);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, LoadTimeoutMs);
        QTRY_COMPARE(parts->page(), QStringLiteral("emptyPage"));

        // No tries again; that fails too and the box comes back: Yes, and
        // the folder is put right in the settings.
        bool fixed = false;
        answerWith(QMessageBox::No, [&] {
            answerWith(QMessageBox::Yes, [&] {
                whenModal(this, [&](QWidget* dialog) {
                    QCOMPARE(dialog->windowTitle(), QStringLiteral("Settings"));
                    part<QLineEdit>(dialog, "calibrePathEdit")->setText(QStringLiteral("calibre"));
                    QTest::mouseClick(part<QDialogButtonBox>(dialog, "")->button(QDialogButtonBox::Save),
                                      Qt::LeftButton);
                    fixed = true;
                });
            });
        });
        parts->toolAction(QStringLiteral("Reload"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(fixed, LoadTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(parts->counts->text(), QStringLiteral("6 books"), LoadTimeoutMs);
        waitForLoad();
        QCOMPARE(parts->page(), QStringLiteral("gridView"));
        QCOMPARE(boxes, (QStringList{"Calibre Database", "Calibre Database", "Calibre Database"}));
    }
};

QTEST_MAIN(TestWalkthrough)
#include "test_walkthrough.moc"
