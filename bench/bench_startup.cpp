// From creating the main window to its first painted grid, over the real core
// and a generated library (50,000 books by default), offscreen. Beside it the
// floor: the bare book-list call on the same library. Also the longest pause
// of the event loop while the window starts, which tells whether it freezes.
//
// The first window meets a cold core (the library database is read); later
// ones find it in the core's cache. The floor is measured both ways.
//
// Usage: bench_startup [runs] [books]

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "AppSettings.h"
#include "CoreClient.h"
#include "MainWindow.h"
#include "library_fixture.h"
#include "lorvane_ffi.h"

namespace fx = lorvane::fixtures;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double msSince(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The bare list call, its answer handed back at once.
double floorMs(const QByteArray& source)
{
    QElapsedTimer timer;
    timer.start();
    char* answer = lorvane_books(source.constData(), "", false, true, false);
    const double ms = msSince(timer);
    if (!answer || std::strncmp(answer, "{\"ok\"", 5) != 0) {
        std::fprintf(stderr, "bench_startup: the book list failed: %s\n", answer ? answer : "null");
        std::exit(1);
    }
    lorvane_free_string(answer);
    return ms;
}

// Notes the first paint of the grid once it holds rows.
class FirstGridPaint : public QObject {
public:
    FirstGridPaint(QListView* grid, QStackedWidget* stack, std::function<void()> done)
        : m_grid(grid)
        , m_stack(stack)
        , m_done(std::move(done))
    {
        m_grid->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && m_stack->currentWidget() == m_grid
            && m_grid->model()->rowCount() > 0) {
            m_seen = true;
            // Runs once this paint, and the frame it belongs to, are done.
            QTimer::singleShot(0, this, m_done);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QListView* m_grid;
    QStackedWidget* m_stack;
    std::function<void()> m_done;
    bool m_seen = false;
};

struct WindowRun {
    double constructionMs = 0; // constructor and show, before the loop runs
    double firstGridMs = 0;
    double longestPauseMs = 0; // once the loop runs
};

WindowRun openWindow()
{
    WindowRun run;
    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();

    // A timer that should fire every millisecond: the longest gap between
    // two of its ticks is the longest time the window did not answer.
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        run.longestPauseMs = std::max(run.longestPauseMs, msSince(sinceTick));
        sinceTick.restart();
    });

    auto window = std::make_unique<MainWindow>();
    auto* grid = window->findChild<QListView*>(QStringLiteral("gridView"));
    auto* stack = window->findChild<QStackedWidget*>(QStringLiteral("stack"));
    FirstGridPaint probe(grid, stack, [&] {
        run.firstGridMs = msSince(timer);
        loop.quit();
    });
    window->show();
    run.constructionMs = msSince(timer);
    sinceTick.start();
    ticker.start();
    QTimer::singleShot(120000, &loop, [&] {
        std::fprintf(stderr, "bench_startup: no grid after two minutes\n");
        std::exit(1);
    });
    loop.exec();
    ticker.stop();

    window.reset();
    // Cover fetches started by the paint end before the next window.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::size_t books = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 50000;

    // Settings, covers, trace and the library go to a scratch folder.
    QTemporaryDir scratch;
    for (const char* name :
         {"APPDATA", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
        qputenv(name, scratch.path().toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    const QString library = scratch.filePath(QStringLiteral("library"));
    std::printf("writing a library of %zu books...\n", books);
    std::fflush(stdout);
    fx::write_library(library.toStdString(), fx::generated_library(books));

    QDir().mkpath(QFileInfo(settingsFilePath()).absolutePath());
    QFile settingsFile(settingsFilePath());
    if (!settingsFile.open(QIODevice::WriteOnly))
        return 1;
    // No update check: it would reach for the maker's site while timing.
    settingsFile.write(
        QJsonDocument(QJsonObject{{"LibrarySource", "local"}, {"LocalLibraryDir", library}, {"CheckForUpdates", false}})
            .toJson());
    settingsFile.close();

    QApplication app(argc, argv);
    const AppSettings settings = loadSettings();

    const WindowRun cold = openWindow();

    std::vector<double> floorCold;
    std::vector<double> floorWarm;
    const QByteArray freshSource = librarySourceJson(settings, true).toUtf8();
    const QByteArray source = librarySourceJson(settings, false).toUtf8();
    for (int i = 0; i < runs; ++i)
        floorCold.push_back(floorMs(freshSource));
    for (int i = 0; i < runs; ++i)
        floorWarm.push_back(floorMs(source));

    std::vector<double> warm;
    std::vector<double> pauses;
    std::vector<double> constructions;
    for (int i = 0; i < runs; ++i) {
        const WindowRun run = openWindow();
        warm.push_back(run.firstGridMs);
        pauses.push_back(run.longestPauseMs);
        constructions.push_back(run.constructionMs);
    }

    std::printf("books: %zu, runs: %d\n", books, runs);
    std::printf("database read (cold core)\n");
    std::printf("  window to first painted grid:   %8.1f ms (one run)\n", cold.firstGridMs);
    std::printf("  floor, lorvane_books fresh:     %8.1f ms (median)\n", median(floorCold));
    std::printf("  ratio:                          %8.2f\n", cold.firstGridMs / median(floorCold));
    std::printf("  window constructed and shown:   %8.1f ms\n", cold.constructionMs);
    std::printf("  longest event-loop pause after: %8.1f ms\n", cold.longestPauseMs);
    std::printf("database cached (warm core)\n");
    std::printf("  window to first painted grid:   %8.1f ms (median)\n", median(warm));
    std::printf("  floor, lorvane_books cached:    %8.1f ms (median)\n", median(floorWarm));
    std::printf("  ratio:                          %8.2f\n", median(warm) / median(floorWarm));
    std::printf("  window constructed and shown:   %8.1f ms (median)\n", median(constructions));
    std::printf("  longest event-loop pause after: %8.1f ms (median)\n", median(pauses));
    return 0;
}
