// The main window paged down its grid to the end, a page every half second,
// over the real core and a generated library of 4,000 books, each with a
// cover of its own: the peak memory of the process, the covers that arrived
// (in the first 30 s and in all) and the memory after 10 s of idling beside
// the floor plus the store's and the model's cover budgets, which paging
// fills. Optionally the cover disk cache folder holds some thousands of old
// thumbnails first, as a user's does after browsing a big library once. The
// floor beside the peak is the memory of the window shown before paging.
// Prints figures; asserts nothing.
//
// Usage: bench_cover_paging [books] [ms per page] [files already in the cover folder]
//                           [seconds to page at most]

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
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AllocatorTuning.h"
#include "AppSettings.h"
#include "CoverDiskCache.h"
#include "CoverMemoryCache.h"
#include "CoverPixmapCache.h"
#include "MainWindow.h"
#include "PrivateFile.h"
#include "bench_scratch.h"
#include "covered_library.h"
#include "first_grid_paint.h"
#include "old_thumbnails.h"
#include "proc_memory.h"

namespace {

constexpr int FirstSeconds = 30;
constexpr int IdleSeconds = 10;
constexpr int ThumbnailBytes = 13400;

qint64 folderBytes(const QString& folder)
{
    qint64 total = 0;
    for (const QFileInfo& info : QDir(folder).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files))
        total += info.size();
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    // The allocator as the program sets it.
    tuneAllocator();
    const std::size_t books = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4000;
    const int pageMs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 500;
    const int present = argc > 3 ? std::max(0, std::atoi(argv[3])) : 0;
    const int maxSeconds = argc > 4 ? std::max(0, std::atoi(argv[4])) : 0;

    QTemporaryDir scratch;
    useScratchFolders(scratch.path());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    const QString library = scratch.filePath(QStringLiteral("library"));
    std::printf("writing a library of %zu books with covers...\n", books);
    std::fflush(stdout);
    const QStringList keys = writeCoveredLibrary(library.toStdString(), books);

    if (!writeLocalLibrarySettings(library))
        return 1;

    QApplication app(argc, argv);
    const QString coverFolder = coverCacheDir();
    if (present > 0) {
        std::printf("putting %d old thumbnails into the cover folder...\n", present);
        std::fflush(stdout);
        fillWithOldThumbnails(coverFolder, present, QByteArray(ThumbnailBytes, 'x'));
    }

    auto window = std::make_unique<MainWindow>();
    QListView* grid = showUntilFirstGridPaint(*window);
    const long shownKb = procmem::kb_field("/proc/self/status", "VmRSS");

    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    int pages = 0;
    bool reachedEnd = false;
    int coversFirst = -1;
    double endSeconds = 0;
    long maxRssKb = shownKb;
    QTimer pager;
    pager.setInterval(pageMs);
    QObject::connect(&pager, &QTimer::timeout, [&] {
        QScrollBar* bar = grid->verticalScrollBar();
        maxRssKb = std::max(maxRssKb, procmem::kb_field("/proc/self/status", "VmRSS"));
        reachedEnd = bar->value() >= bar->maximum();
        if (reachedEnd || (maxSeconds > 0 && timer.elapsed() >= maxSeconds * 1000)) {
            pager.stop();
            endSeconds = static_cast<double>(timer.elapsed()) / 1000.0;
            // The fetches of the last page come in.
            QTimer::singleShot(3000, &loop, &QEventLoop::quit);
            return;
        }
        bar->setValue(bar->value() + bar->pageStep());
        ++pages;
    });
    QTimer::singleShot(FirstSeconds * 1000, [&] { coversFirst = coversOnDisk(coverFolder, keys); });
    pager.start();
    loop.exec();
    if (coversFirst < 0)
        coversFirst = coversOnDisk(coverFolder, keys);
    maxRssKb = std::max(maxRssKb, procmem::kb_field("/proc/self/status", "VmRSS"));
    const long endRssKb = procmem::kb_field("/proc/self/status", "VmRSS");
    const long peakKb = procmem::peak_rss_kb();
    // Left alone: what the covers held in memory keep, and nothing more.
    QTimer::singleShot(IdleSeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const long idleRssKb = procmem::kb_field("/proc/self/status", "VmRSS");
    const qint64 coversHeldBytes = CoverMemoryCache::DefaultLimit + CoverPixmapCache::DefaultLimit;

    window.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    const int covers = coversOnDisk(coverFolder, keys);

    std::printf("books: %zu, a page every %d ms, %d thumbnails in the cover folder before\n", books, pageMs, present);
    std::printf("  pages turned:                  %8d (%.0f s, %s)\n", pages, endSeconds,
                reachedEnd ? "to the end" : "stopped early");
    std::printf("  covers arrived, first %d s:    %8d\n", FirstSeconds, coversFirst);
    std::printf("  covers arrived, all:           %8d (goal: at least 2500 of 4000)\n", covers);
    std::printf("  memory, window shown (floor):  %8.0f MB\n", shownKb / 1000.0);
    std::printf("  memory, peak while paging:     %8.0f MB (goal: under 500 MB; process peak %.0f MB)\n",
                maxRssKb / 1000.0, peakKb / 1000.0);
    std::printf("  memory, at the end:            %8.0f MB\n", endRssKb / 1000.0);
    std::printf("  memory, %d s idle after:       %8.0f MB (goal: at most the floor plus the covers held, %.0f MB)\n",
                IdleSeconds, idleRssKb / 1000.0, shownKb / 1000.0 + coversHeldBytes / 1e6);
    std::printf("  cover folder after:            %8.1f MiB (limit 256 MiB)\n", folderBytes(coverFolder) / 1048576.0);
    return 0;
}
