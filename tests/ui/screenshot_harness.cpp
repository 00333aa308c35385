// Takes pictures of the main window as a user sees it: the grid once its
// covers are in, the list, the open Help menu, a book's context menu, and
// the empty page of an unconfigured library; then of each dialog over the
// same library: settings, search, book details, about, help, and the update
// offer (from a version server on 127.0.0.1).
// Started by scripts/screenshots under a real X server, with APPDATA and the
// caches pointed at a demo folder (scripts/demo_folder).
//
// Usage: lorvane_screenshots <output folder>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QJsonValue>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QNetworkProxy>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "AboutDialog.h"
#include "AppSettings.h"
#include "BookInfoDialog.h"
#include "BookModel.h"
#include "CoreClient.h"
#include "HelpDialog.h"
#include "LorvaneResources.h"
#include "LorvaneStore.h"
#include "MainWindow.h"
#include "SearchDialog.h"
#include "SettingsDialog.h"
#include "Theme.h"
#include "UpdateChecker.h"
#include "local_http_server.h"

namespace {

QString pageOf(const MainWindow& window)
{
    return window.findChild<QStackedWidget*>(QStringLiteral("stack"))->currentWidget()->objectName();
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

// Waits for the first load to end, then until the covers of the rows in view
// stop arriving (some books have none, so "all of them" never comes).
bool settle(MainWindow& window)
{
    if (!waitUntil([&] { return pageOf(window) != QLatin1String("loadingPage"); }, 30000))
        return false;
    auto* grid = window.findChild<QListView*>(QStringLiteral("gridView"));
    int covers = -1;
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 1500) {
        QTest::qWait(100);
        int now = 0;
        const int rows = std::min(grid->model()->rowCount(), 16);
        for (int row = 0; row < rows; ++row)
            now += grid->model()->index(row, 0).data(BookModel::TileCoverRole).isValid() ? 1 : 0;
        if (now != covers) {
            covers = now;
            quiet.restart();
        }
    }
    return true;
}

bool shoot(QWidget& window, const QString& file)
{
    QTest::qWait(300);
    const QPixmap picture = window.screen()->grabWindow(window.winId());
    if (picture.isNull() || !picture.save(file)) {
        std::fprintf(stderr, "screenshots: could not write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

// The window with whatever is drawn over it (an open menu), from the screen.
bool shootScreenArea(QWidget& window, const QString& file)
{
    QTest::qWait(300);
    const QRect area = window.frameGeometry();
    const QPixmap picture = window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (picture.isNull() || !picture.save(file)) {
        std::fprintf(stderr, "screenshots: could not write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

// The Help menu opened from the menu bar.
bool shootHelpMenu(MainWindow& window, const QString& file)
{
    QMenuBar* bar = window.menuBar();
    for (QAction* action : bar->actions()) {
        if (action->text() != QLatin1String("&Help"))
            continue;
        bar->setActiveAction(action);
        const bool ok = waitUntil([&] { return action->menu()->isVisible(); }, 5000) && shootScreenArea(window, file);
        action->menu()->hide();
        return ok;
    }
    return false;
}

// The context menu of the grid's second book, as a right click opens it.
bool shootContextMenu(MainWindow& window, const QString& file)
{
    auto* grid = window.findChild<QListView*>(QStringLiteral("gridView"));
    bool shot = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        poll.stop();
        shot = shootScreenArea(window, file);
        menu->close();
    });
    poll.start(50);
    const QPoint pos = grid->visualRect(grid->model()->index(1, 0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, grid->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(grid->viewport(), &event);
    return shot;
}

bool shootDialog(QDialog& dialog, const QString& file)
{
    dialog.show();
    return QTest::qWaitForWindowExposed(&dialog) && shoot(dialog, file);
}

// The dialogs over the library the window showed: the first book of the
// grid for the details, with its cover.
bool shootDialogs(MainWindow& window, const AppSettings& settings, const QDir& out)
{
    bool ok = true;
    {
        SettingsDialog dialog(settings, &window);
        ok &= shootDialog(dialog, out.filePath(QStringLiteral("settings.png")));
    }
    {
        SearchDialog search(settings, &window);
        auto* tags = search.findChild<QComboBox*>(QStringLiteral("tagCombo"));
        ok &= waitUntil([&] { return tags->count() > 0; }, 30000);
        search.findChild<QLineEdit*>(QStringLiteral("authorEdit"))->setText(QStringLiteral("Asimov"));
        ok &= shootDialog(search, out.filePath(QStringLiteral("search.png")));
    }
    {
        const auto* model =
            qobject_cast<const BookModel*>(window.findChild<QListView*>(QStringLiteral("gridView"))->model());
        const BookItem book = model->bookAt(0);
        QJsonValue payload;
        QString error;
        const QByteArray source = librarySourceJson(settings, false).toUtf8();
        DetailItem detail;
        if (parseEnvelope(lorvane_book_detail(source.constData(), book.id), payload, error))
            detail = detailItemFromJson(payload.toObject());
        LorvaneStore store;
        BookInfoDialog details(book, detail, &store, &window);
        details.setCover(model->index(0, 0).data(BookModel::TileCoverRole).value<QPixmap>());
        ok &= shootDialog(details, out.filePath(QStringLiteral("details.png")));
    }
    {
        AboutDialog about(&window);
        ok &= shootDialog(about, out.filePath(QStringLiteral("about.png")));
    }
    {
        HelpDialog help(&window);
        ok &= shootDialog(help, out.filePath(QStringLiteral("help.png")));
    }
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        LocalHttpServer server;
        server.setAnswer(200, "1.1\n");
        UpdateAddresses::setCurrent({server.url(), QString(), QString()});
        UpdateChecker checker;
        bool shot = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* offer = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!offer)
                return;
            poll.stop();
            shot = QTest::qWaitForWindowExposed(offer) && shoot(*offer, out.filePath(QStringLiteral("update.png")));
            offer->reject();
        });
        poll.start(50);
        checker.check(&window, false);
        ok &= waitUntil([&] { return !poll.isActive(); }, 30000) && shot;
    }
    return ok;
}

} // namespace

int main(int argc, char* argv[])
{
    lorvane::registerResources();
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

    QApplication::setApplicationName(QStringLiteral("Morvel Lorvane"));
    QApplication::setOrganizationName(QStringLiteral("Morvel Software"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/lorvane/appicon.ico")));
    const AppSettings settings = loadSettings();
    applyTheme(settings.themePreference);

    bool ok = true;
    {
        auto window = std::make_unique<MainWindow>();
        window->show();
        ok &= settle(*window) && shoot(*window, out.filePath(QStringLiteral("grid.png")));
        ok &= shootHelpMenu(*window, out.filePath(QStringLiteral("help-menu.png")));
        ok &= shootContextMenu(*window, out.filePath(QStringLiteral("context-menu.png")));
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("listButton")), Qt::LeftButton);
        ok &= settle(*window) && shoot(*window, out.filePath(QStringLiteral("list.png")));
        ok &= shootDialogs(*window, settings, out);
    }
    QThreadPool::globalInstance()->waitForDone();

    // The same program with nothing configured.
    AppSettings empty;
    saveSettings(empty);
    {
        auto window = std::make_unique<MainWindow>();
        window->show();
        ok &= waitUntil([&] { return pageOf(*window) == QLatin1String("emptyPage"); }, 30000)
              && shoot(*window, out.filePath(QStringLiteral("empty.png")));
    }
    QThreadPool::globalInstance()->waitForDone();
    return ok ? 0 : 1;
}
