// Covers per second written into the GUI's cover disk cache by six threads at
// once, as the cover fetches write them, with 0, 5,000 and 20,000 files
// already in the folder (20,000 thumbnails of 13,400 bytes nearly fill the
// 256 MiB limit, so every write there also deletes the oldest file). The
// floor: the same files written by the same threads through the bare private
// file write, with no cache around it. After each run the folder's size is
// checked against the limit. Apart: the first write of a cache, which lists
// the folder. Prints figures; asserts nothing. The disk is synced on every
// write, so the figures move with whatever else writes to it.
//
// Usage: bench_cover_disk_cache [seconds per run] [folder for the runs]

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "CoverDiskCache.h"
#include "PrivateFile.h"
#include "old_thumbnails.h"

namespace {

constexpr int Threads = 6;
constexpr int Rounds = 3;
constexpr qint64 Limit = 268435456; // the program's 256 MiB
constexpr int ThumbnailBytes = 13400;

QByteArray thumbnailBytes(int seed)
{
    QByteArray bytes(ThumbnailBytes, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 31 + seed * 17) & 0xff);
    return bytes;
}

qint64 folderBytes(const QString& folder, int* files)
{
    qint64 total = 0;
    const QFileInfoList infos = QDir(folder).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files);
    for (const QFileInfo& info : infos)
        total += info.size();
    *files = static_cast<int>(infos.size());
    return total;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Run {
    double perSecond = 0;
    int written = 0;
};

// Six threads write distinct covers through `write` for `seconds`.
Run writeCovers(double seconds, const std::function<void(int)>& write)
{
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&] {
            while (!stop)
                write(next++);
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& thread : threads)
        thread.join();
    Run run;
    run.written = next;
    run.perSecond = run.written / (static_cast<double>(timer.nsecsElapsed()) / 1e9);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 3.0;
    QTemporaryDir scratch(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/bench-XXXXXX")
                                   : QDir::tempPath() + QStringLiteral("/bench-XXXXXX"));
    if (!scratch.isValid()) {
        std::fprintf(stderr, "bench_cover_disk_cache: no scratch folder\n");
        return 1;
    }
    std::vector<QByteArray> covers;
    for (int i = 0; i < 64; ++i)
        covers.push_back(thumbnailBytes(i + 1));

    std::printf("covers of %d bytes into the cover disk cache, %d threads, %.0f s per run, median of %d rounds\n",
                ThumbnailBytes, Threads, seconds, Rounds);
    // The runs take turns, so a slow spell of the shared disk hits them alike.
    const std::vector<int> presents{0, 5000, 20000};
    std::vector<std::vector<double>> rates(presents.size());
    std::vector<std::vector<double>> firstWrites(presents.size());
    std::vector<double> floors;
    for (int round = 0; round < Rounds; ++round) {
        const QString floorFolder = scratch.filePath(QStringLiteral("floor"));
        QDir().mkpath(floorFolder);
        floors.push_back(writeCovers(seconds, [&](int i) {
                             replaceWithPrivateFile(floorFolder + QStringLiteral("/%1.jpg").arg(i),
                                                    covers[i % covers.size()]);
                         }).perSecond);
        QDir(floorFolder).removeRecursively();

        for (std::size_t p = 0; p < presents.size(); ++p) {
            const QString folder = scratch.filePath(QStringLiteral("covers-%1").arg(presents[p]));
            fillWithOldThumbnails(folder, presents[p], thumbnailBytes(0));
            CoverDiskCache cache(folder, Limit);
            QElapsedTimer first;
            first.start();
            cache.store(QStringLiteral("/library/first"), covers[0]);
            firstWrites[p].push_back(static_cast<double>(first.nsecsElapsed()) / 1e6);
            rates[p].push_back(writeCovers(seconds, [&](int i) {
                                   cache.store(QStringLiteral("/library/Author %1/Book (%1)").arg(i),
                                               covers[i % covers.size()]);
                               }).perSecond);
            int files = 0;
            const qint64 bytes = folderBytes(folder, &files);
            if (round == Rounds - 1)
                std::printf("  folder after %5d present: %d files, %.1f MiB (limit 256 MiB%s)\n", presents[p], files,
                            bytes / 1048576.0, bytes > Limit ? ", ABOVE IT" : "");
            QDir(folder).removeRecursively();
        }
    }
    const double floor = median(floors);
    const double empty = median(rates[0]);
    std::printf("  floor, bare private file writes: %8.1f covers/s\n", floor);
    for (std::size_t p = 0; p < presents.size(); ++p)
        std::printf(
            "  %5d files present:             %8.1f covers/s (%5.2fx empty, %.2fx floor); first write %.1f ms\n",
            presents[p], median(rates[p]), median(rates[p]) / empty, median(rates[p]) / floor, median(firstWrites[p]));
    return 0;
}
