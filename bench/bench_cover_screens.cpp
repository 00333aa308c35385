// The main window as big as a large screen (as a window manager that tiles
// or maximizes windows makes it, whatever its fixed width), over the real
// core and a generated library of 4,000 books, each with a cover of its own,
// left alone once the covers on screen have come: the tiles on screen that lack their
// picture, the cover requests and the CPU time over 10 s of idling, and the
// memory. Each screen runs in a process of its own. The floor beside the
// memory is the window shown at its first size. Prints figures; asserts
// nothing.
//
// Usage: bench_cover_screens [WIDTHxHEIGHT[+notch] [books]]
//   (without a screen: 3840x2160+notch, 5120x2160 and 7680x4320 in turn;
//   "+notch" scrolls the grid by one wheel notch first, so a part row shows)

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/resource.h>

#include "AllocatorTuning.h"
#include "BookModel.h"
#include "CoverDiskCache.h"
#include "MainWindow.h"
#include "bench_scratch.h"
#include "covered_library.h"
#include "first_grid_paint.h"
#include "proc_memory.h"
#include "rows_on_screen.h"
#include "run_command.h"

namespace {

constexpr int IdleSeconds = 10;
constexpr int ArrivalSeconds = 120;

struct Screen {
    int width = 0;
    int height = 0;
    bool notch = false;
};

bool parseScreen(const std::string& text, Screen& screen)
{
    char plus = 0;
    char rest[8] = {};
    const int read = std::sscanf(text.c_str(), "%dx%d%c%7s", &screen.width, &screen.height, &plus, rest);
    screen.notch = read == 4 && plus == '+' && std::string(rest) == "notch";
    return (read == 2 || screen.notch) && screen.width > 0 && screen.height > 0;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int runScreen(const Screen& screen, std::size_t books, int argc, char** argv)
{
    QTemporaryDir scratch;
    useScratchFolders(scratch.path());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString library = scratch.filePath(QStringLiteral("library"));
    const QStringList keys = writeCoveredLibrary(library.toStdString(), books);
    if (!writeLocalLibrarySettings(library))
        return 1;

    QApplication app(argc, argv);
    auto window = std::make_unique<MainWindow>();
    QListView* grid = showUntilFirstGridPaint(*window);
    const long shownKb = procmem::kb_field("/proc/self/status", "VmRSS");

    // The window's width is fixed, but a window manager that tiles or
    // maximizes windows gives it the whole screen all the same.
    window->setMinimumWidth(0);
    window->setMaximumWidth(QWIDGETSIZE_MAX);
    window->resize(screen.width, screen.height);
    wait(500);
    if (screen.notch) {
        QScrollBar* bar = grid->verticalScrollBar();
        bar->setValue(bar->value() + bar->singleStep() * QApplication::wheelScrollLines());
    }
    wait(500);

    // The covers of the tiles on screen reach the disk cache once fetched;
    // the last batch reaches the model soon after.
    const QList<int> onScreen = rowsOnScreen(*grid);
    QStringList screenKeys;
    for (int row : onScreen)
        screenKeys.append(grid->model()->index(row, 0).data(BookModel::PathRole).toString());
    const QString coverFolder = coverCacheDir();
    QElapsedTimer arrival;
    arrival.start();
    while (coversOnDisk(coverFolder, screenKeys) < screenKeys.size() && arrival.elapsed() < ArrivalSeconds * 1000)
        wait(100);
    const double arrivedSeconds = static_cast<double>(arrival.elapsed()) / 1000.0;
    wait(1000);
    const int missingBefore = rowsWithoutPicture(*grid->model(), onScreen);

    int requests = 0;
    auto* model = static_cast<BookModel*>(grid->model());
    const auto counting = QObject::connect(model, &BookModel::coverNeeded, [&requests] { ++requests; });
    const double cpuStart = cpuSeconds();
    QElapsedTimer idle;
    idle.start();
    long peakIdleKb = 0;
    int worstMissing = missingBefore;
    while (idle.elapsed() < IdleSeconds * 1000) {
        wait(1000);
        peakIdleKb = std::max(peakIdleKb, procmem::kb_field("/proc/self/status", "VmRSS"));
        worstMissing = std::max(worstMissing, rowsWithoutPicture(*model, onScreen));
    }
    const double cpuPercent = 100.0 * (cpuSeconds() - cpuStart) / (static_cast<double>(idle.elapsed()) / 1000.0);
    QObject::disconnect(counting);
    const int missingAfter = rowsWithoutPicture(*model, onScreen);
    const long endKb = procmem::kb_field("/proc/self/status", "VmRSS");

    std::printf("screen %dx%d%s: grid %dx%d, %lld tiles on screen, %zu books\n", screen.width, screen.height,
                screen.notch ? " after one wheel notch" : "", grid->viewport()->width(), grid->viewport()->height(),
                static_cast<long long>(onScreen.size()), books);
    std::printf("  covers on screen fetched in:   %8.1f s%s\n", arrivedSeconds,
                coversOnDisk(coverFolder, screenKeys) < screenKeys.size() ? " (not all)" : "");
    std::printf("  tiles without their picture:   %8d at the start of idling, at most %d during, %d at the end "
                "(goal: 0)\n",
                missingBefore, worstMissing, missingAfter);
    std::printf("  cover requests over %d s idle: %8d (goal: 0)\n", IdleSeconds, requests);
    std::printf("  CPU while idle:                %8.1f %% of a core (goal: at most about 1 %%)\n", cpuPercent);
    std::printf("  memory, window shown (floor):  %8.0f MB\n", shownKb / 1000.0);
    std::printf("  memory, idle peak / end:       %8.0f MB / %.0f MB (goal: under 700 MB; process peak %.0f MB)\n",
                peakIdleKb / 1000.0, endKb / 1000.0, procmem::peak_rss_kb() / 1000.0);
    std::fflush(stdout);

    window.reset();
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The allocator as the program sets it.
    tuneAllocator();
    const std::size_t books = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 4000;
    if (argc > 1) {
        Screen screen;
        if (!parseScreen(argv[1], screen)) {
            std::fprintf(stderr, "usage: %s [WIDTHxHEIGHT[+notch] [books]]\n", argv[0]);
            return 2;
        }
        return runScreen(screen, books, argc, argv);
    }
    bool ok = true;
    for (const char* screen : {"3840x2160+notch", "5120x2160", "7680x4320"})
        ok = run({argv[0], screen, std::to_string(books)}) && ok;
    return ok ? 0 : 1;
}
