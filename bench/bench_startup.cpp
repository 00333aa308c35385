// From creating the main window to its first painted grid, over the real core
// and a generated library (50,000 books by default), offscreen. Beside it the
// floor: the bare book-list call on the same library. Also the longest pause
// of the event loop while the window starts, which tells whether it freezes.
//
// The first window meets a cold core (the library database is read); later
// ones find it in the core's cache. The floor is measured both ways.
//
// Then the same bare call on a pool thread, alone and beside six cover
// calls looping over the books (the cover pipeline's limit), and a window
// scrolled down its grid while six cover fetches are in flight, with the
// longest pause and the covers that arrived. Every book gets a cover for
// these (hard links to one JPEG), after the start-up runs.
//
// Usage: bench_startup [runs] [books] [--default-allocator]
// (the last leaves glibc's allocator as it comes, to compare with the
// program's setting)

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

#include <QScrollBar>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "AllocatorTuning.h"
#include "AppSettings.h"
#include "CoreClient.h"
#include "CoverDiskCache.h"
#include "MainWindow.h"
#include "bench_scratch.h"
#include "first_grid_paint.h"
#include "image_fixture.h"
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

double poolFloorMs(const QByteArray& source)
{
    return QtConcurrent::run([&] { return floorMs(source); }).result();
}

// Every book folder gets a cover.jpg, hard links to one picture. Returns the
// folders, as locations for the cover call.
std::vector<std::string> linkCovers(const std::filesystem::path& library)
{
    namespace fs = std::filesystem;
    const auto picture = fx::make_picture(fx::PictureKind::Jpeg, 600, 900);
    const fs::path source = library / "cover-source.jpg";
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
    std::vector<std::string> folders;
    for (const auto& author : fs::directory_iterator(library)) {
        if (!author.is_directory())
            continue;
        for (const auto& book : fs::directory_iterator(author.path())) {
            fs::create_hard_link(source, book.path() / "cover.jpg");
            folders.push_back(book.path().string());
        }
    }
    return folders;
}

// Six loops of cover calls over distinct books, as the cover pipeline runs
// them, until stopped; counts the covers made.
class CoverLoad {
public:
    CoverLoad(const QByteArray& source, const std::vector<std::string>& books, std::size_t first)
    {
        for (int t = 0; t < 6; ++t)
            m_threads.emplace_back([this, source, &books, first, t] {
                for (std::size_t i = first + t; !m_stop && i < books.size(); i += 6) {
                    lorvane_bytes bytes = lorvane_cover(source.constData(), books[i].c_str(), 187, 240);
                    if (bytes.data)
                        ++m_covers;
                    lorvane_free_bytes(bytes);
                }
            });
    }
    ~CoverLoad() { stop(); }
    int stop()
    {
        m_stop = true;
        for (auto& thread : m_threads)
            if (thread.joinable())
                thread.join();
        return m_covers;
    }

private:
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_covers{0};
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

struct ScrollRun {
    double seconds = 0;
    double longestPauseMs = 0;
    double pause95Ms = 0;
    int covers = 0;
};

// A warm window scrolled down its grid a little every 16 ms for `seconds`,
// while the store fetches the covers the grid asks for.
ScrollRun scrollWithCovers(double seconds)
{
    ScrollRun run;
    run.seconds = seconds;
    QEventLoop loop;
    auto window = std::make_unique<MainWindow>();
    auto* grid = window->findChild<QListView*>(QStringLiteral("gridView"));
    auto* stack = window->findChild<QStackedWidget*>(QStringLiteral("stack"));
    FirstGridPaint probe(grid, stack, [&] { loop.quit(); });
    window->show();
    loop.exec();

    const int coversBefore = static_cast<int>(QDir(coverCacheDir()).entryList(QDir::Files).size());
    std::vector<double> gaps;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        gaps.push_back(msSince(sinceTick));
        sinceTick.restart();
    });
    QTimer scroller;
    scroller.setInterval(16);
    QObject::connect(&scroller, &QTimer::timeout, [&] {
        QScrollBar* bar = grid->verticalScrollBar();
        bar->setValue(bar->value() + 100);
    });
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    sinceTick.start();
    ticker.start();
    scroller.start();
    loop.exec();
    ticker.stop();
    scroller.stop();

    std::sort(gaps.begin(), gaps.end());
    run.longestPauseMs = gaps.empty() ? 0 : gaps.back();
    run.pause95Ms = gaps.empty() ? 0 : gaps[gaps.size() * 95 / 100];
    window.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    run.covers = static_cast<int>(QDir(coverCacheDir()).entryList(QDir::Files).size()) - coversBefore;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    // The allocator as the program sets it.
    const bool defaultAllocator = argc > 3 && std::strcmp(argv[3], "--default-allocator") == 0;
    if (!defaultAllocator)
        tuneAllocator();
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::size_t books = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 50000;

    // Settings, covers, trace and the library go to a scratch folder.
    QTemporaryDir scratch;
    useScratchFolders(scratch.path());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    const QString library = scratch.filePath(QStringLiteral("library"));
    std::printf("writing a library of %zu books...\n", books);
    std::fflush(stdout);
    fx::write_library(library.toStdString(), fx::generated_library(books));

    if (!writeLocalLibrarySettings(library))
        return 1;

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

    std::vector<double> floorPool;
    for (int i = 0; i < runs; ++i)
        floorPool.push_back(poolFloorMs(source));

    std::printf("linking a cover into every book...\n");
    std::fflush(stdout);
    const std::vector<std::string> coverBooks = linkCovers(library.toStdString());
    std::vector<double> floorPoolCovers;
    double coversPerSecond = 0;
    {
        QElapsedTimer timer;
        timer.start();
        CoverLoad covers(source, coverBooks, 0);
        for (int i = 0; i < runs; ++i)
            floorPoolCovers.push_back(poolFloorMs(source));
        const int made = covers.stop();
        coversPerSecond = made / (msSince(timer) / 1000.0);
    }
    std::printf("scrolling with covers...\n");
    std::fflush(stdout);
    // The scroll below makes its thumbnails anew: the core's cover cache goes.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path().toStdString()))
        if (entry.is_directory() && entry.path().filename() == "covers"
            && entry.path().string().find(library.toStdString()) != 0) {
            std::filesystem::remove_all(entry.path());
            break;
        }
    const ScrollRun scroll = scrollWithCovers(4.0);

    std::printf("books: %zu, runs: %d, allocator: %s\n", books, runs, defaultAllocator ? "default" : "tuned");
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
    std::printf("the bare call elsewhere (warm core)\n");
    std::printf("  lorvane_books on a pool thread: %8.1f ms (median)\n", median(floorPool));
    std::printf("  same, six cover calls running:  %8.1f ms (median; covers %.0f /s meanwhile)\n",
                median(floorPoolCovers), coversPerSecond);
    std::printf("scrolling the grid, six cover fetches in flight (%.0f s, warm core)\n", scroll.seconds);
    std::printf("  longest event-loop pause:       %8.1f ms\n", scroll.longestPauseMs);
    std::printf("  95th percentile of the gaps:    %8.1f ms\n", scroll.pause95Ms);
    std::printf("  covers arrived:                 %8d (%.0f /s)\n", scroll.covers, scroll.covers / scroll.seconds);
    return 0;
}
