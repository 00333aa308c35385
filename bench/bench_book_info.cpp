// The book details window with huge texts: the time from building the dialog
// to its first paint with the event loop free again, and the peak memory of
// the process, for descriptions of 100 KB to 15 MB, a description that is one
// 1 MB word, 20,000 short paragraphs, 2,000 lines of 55 characters (as long
// as a description is shown whole), 55,000 one-letter lines (110,000
// characters) broken by LF, CR, U+2028 or U+2029, and a 1 MB title. The floor
// is the same window with a one-sentence description. Each case runs in a
// child process of its own under a time limit, so a window that never comes
// is measured and stopped.
//
// The load cases time the way there over the real core and store, on a
// one-book library whose description is HTML paragraphs of 1, 8 or 15 MB:
//   open   a call that only opens the cached database (lorvane_count_books):
//          every call pays it, about 10 ms per 100 pages of the database
//   core   the boundary call lorvane_book_detail with the database cached
//   load   from the store's request to its record on the GUI thread
//   window from the request to the painted window with the event loop free,
//          as a double click asks for it
// Their floor is the same book with a one-sentence description.
//
// The repeat case opens the details of a book with a 15 MB HTML description
// 12 times over the store, as the main window does, closes each once it is
// painted, then idles 10 s: the resident size before the first open, at the
// peak, when the last closed and after the idle time (once, not a median).
//
// Usage: bench_book_info [seconds per case (default 60)] [runs (default 3)] [case…]
// Cases: 100k 1m 8m 15m word paragraphs lines breaks-lf breaks-cr breaks-ls
// breaks-ps title load-1m load-8m load-15m repeat (default: all).

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "AllocatorTuning.h"
#include "AppSettings.h"
#include "BookInfoDialog.h"
#include "CoreClient.h"
#include "LorvaneStore.h"
#include "bench_scratch.h"
#include "library_fixture.h"
#include "lorvane_ffi.h"
#include "proc_memory.h"

extern char** environ;

namespace {

constexpr int KiB = 1024;
constexpr int MiB = 1024 * 1024;

// Words of 2 to 11 letters, a full stop now and then, a line break after
// every 120 words: an ordinary description, only longer.
QString words(int size, bool paragraphs = true)
{
    QString text;
    text.reserve(size + 16);
    unsigned seed = 12345;
    int count = 0;
    while (text.size() < size) {
        seed = seed * 1103515245u + 12345u;
        const int letters = 2 + int((seed >> 16) % 10);
        for (int i = 0; i < letters; ++i)
            text += QChar(u'a' + int((seed >> (i + 3)) % 26));
        ++count;
        if (paragraphs && count % 120 == 0)
            text += QStringLiteral(".\n");
        else
            text += (count % 13 == 0) ? QStringLiteral(". ") : QStringLiteral(" ");
    }
    text.truncate(size);
    return text;
}

QString paragraphs(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("Paragraph %1 of it.\n").arg(i);
    return text;
}

// 55,000 one-letter lines, each ended by the break.
QString oneLetterLines(QChar lineBreak)
{
    QString text;
    text.reserve(110'000);
    for (int i = 0; i < 55'000; ++i) {
        text += QChar(u'a' + i % 26);
        text += lineBreak;
    }
    return text;
}

struct Case {
    const char* name;
    QString title;
    QString comments;
};

Case makeCase(const std::string& name)
{
    const QString title = QStringLiteral("A Book");
    if (name == "floor")
        return {"one-line description (floor)", title, QStringLiteral("The second book of the trilogy.")};
    if (name == "100k")
        return {"100 KB description", title, words(100 * KiB)};
    if (name == "1m")
        return {"1 MB description", title, words(MiB)};
    if (name == "8m")
        return {"8 MB description", title, words(8 * MiB)};
    if (name == "15m")
        return {"15 MB description", title, words(15 * MiB)};
    if (name == "word")
        return {"1 MB single word", title, QString(MiB, QLatin1Char('w'))};
    if (name == "paragraphs")
        return {"20,000 paragraphs", title, paragraphs(20000)};
    if (name == "lines") {
        QString text;
        for (int i = 0; i < 2000; ++i)
            text += words(54, false).trimmed() + QLatin1Char('\n');
        return {"2,000 lines of 55 characters", title, text};
    }
    if (name == "breaks-lf")
        return {"55,000 lines broken by LF", title, oneLetterLines(u'\n')};
    if (name == "breaks-cr")
        return {"55,000 lines broken by CR", title, oneLetterLines(u'\r')};
    if (name == "breaks-ls")
        return {"55,000 lines broken by U+2028", title, oneLetterLines(QChar::LineSeparator)};
    if (name == "breaks-ps")
        return {"55,000 lines broken by U+2029", title, oneLetterLines(QChar::ParagraphSeparator)};
    if (name == "title")
        return {"1 MB title", words(MiB, false), QStringLiteral("The second book of the trilogy.")};
    return {nullptr, {}, {}};
}

// Notes when a widget has been painted.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

// ---- the child: one case, its figures written to a file ----

int runCase(int argc, char** argv)
{
    // argv: --case <name> <answer file>
    if (argc < 4)
        return 2;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    const Case c = makeCase(argv[2]);
    if (!c.name)
        return 2;
    BookItem book;
    book.id = 1;
    book.title = c.title;
    book.author = QStringLiteral("An Author");
    DetailItem detail;
    detail.id = 1;
    detail.title = c.title;
    detail.author = book.author;
    detail.tags = QStringLiteral("Fiction");
    detail.comments = c.comments;
    LorvaneStore store;

    QElapsedTimer timer;
    timer.start();
    BookInfoDialog dialog(book, detail, &store);
    const double builtMs = timer.nsecsElapsed() / 1e6;
    PaintWatch watch;
    dialog.installEventFilter(&watch);
    dialog.show();
    while (!watch.painted)
        QApplication::processEvents(QEventLoop::AllEvents);
    const double paintedMs = timer.nsecsElapsed() / 1e6;
    // Free again: a timer posted now fires once the queue is worked off.
    bool fired = false;
    QTimer::singleShot(0, &dialog, [&] { fired = true; });
    while (!fired)
        QApplication::processEvents(QEventLoop::AllEvents);
    const double freeMs = timer.nsecsElapsed() / 1e6;

    std::ofstream(argv[3]) << builtMs << ' ' << paintedMs << ' ' << freeMs << ' ' << procmem::peak_rss_kb() / 1024.0;
    return 0;
}

// ---- a load case in the child: the library, the core and the store ----

// A description as a library keeps it: the words in HTML paragraphs.
std::string htmlDescription(int size)
{
    if (size == 0)
        return "<p>The second book of the trilogy.</p>";
    QString text = words(size);
    text.replace(QStringLiteral(".\n"), QStringLiteral(".</p>\n<p>"));
    return "<p>" + text.toStdString() + "</p>";
}

int descriptionSize(const std::string& name)
{
    if (name == "load-1m")
        return MiB;
    if (name == "load-8m")
        return 8 * MiB;
    if (name == "load-15m")
        return 15 * MiB;
    return name == "load-floor" ? 0 : -1;
}

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A one-book library in the scratch folder, with settings naming it.
bool writeOneBookLibrary(const QTemporaryDir& scratch, int descriptionBytes)
{
    namespace fx = lorvane::fixtures;
    const QString library = scratch.filePath(QStringLiteral("library"));
    fx::BookSpec book;
    book.title = "A Book";
    book.authors = {"An Author"};
    book.tags = {"Fiction"};
    book.comments = htmlDescription(descriptionBytes);
    fx::LibrarySpec spec;
    spec.books.push_back(std::move(book));
    fx::write_library(library.toStdString(), spec);
    return writeLocalLibrarySettings(library);
}

int runLoadCase(char** argv)
{
    // argv: --case <load-name> <answer file>
    const int size = descriptionSize(argv[2]);
    if (size < 0)
        return 2;
    // Settings and the library go to a scratch folder.
    QTemporaryDir scratch;
    useScratchFolders(scratch.path(), false);
    tuneAllocator();
    if (!writeOneBookLibrary(scratch, size))
        return 1;

    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    const QByteArray source = librarySourceJson(loadSettings(), false).toUtf8();
    // The window's program has read the library before any double click:
    // the database is cached.
    lorvane_free_string(lorvane_book_detail(source.constData(), 1));
    std::vector<double> core;
    std::vector<double> open;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        char* answer = lorvane_book_detail(source.constData(), 1);
        core.push_back(timer.nsecsElapsed() / 1e6);
        lorvane_free_string(answer);
        // Opening the cached database alone, as every call does first.
        timer.start();
        answer = lorvane_count_books(source.constData());
        open.push_back(timer.nsecsElapsed() / 1e6);
        lorvane_free_string(answer);
    }

    LorvaneStore store;
    BookItem item;
    item.id = 1;
    item.title = QStringLiteral("A Book");
    item.author = QStringLiteral("An Author");
    std::unique_ptr<BookInfoDialog> dialog;
    PaintWatch watch;
    double loadMs = 0;
    QElapsedTimer timer;
    QObject::connect(&store, &LorvaneStore::detailReady, [&](const DetailItem& detail) {
        loadMs = timer.nsecsElapsed() / 1e6;
        dialog = std::make_unique<BookInfoDialog>(item, detail, &store);
        dialog->installEventFilter(&watch);
        dialog->show();
    });
    timer.start();
    store.requestDetail(1);
    while (!watch.painted)
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    bool fired = false;
    QTimer::singleShot(0, dialog.get(), [&] { fired = true; });
    while (!fired)
        QApplication::processEvents(QEventLoop::AllEvents);
    const double windowMs = timer.nsecsElapsed() / 1e6;

    std::ofstream(argv[3]) << medianOf(core) << ' ' << loadMs << ' ' << windowMs << ' '
                           << procmem::peak_rss_kb() / 1024.0 << ' ' << medianOf(open);
    return 0;
}

// ---- the details opened again and again: memory before, at the peak, after ----

constexpr int RepeatOpens = 12;
constexpr int RepeatIdleSeconds = 10;

long rssKb()
{
    return procmem::kb_field("/proc/self/status", "VmRSS");
}

int runRepeatCase(char** argv)
{
    // argv: --case repeat <answer file>
    QTemporaryDir scratch;
    useScratchFolders(scratch.path(), false);
    tuneAllocator();
    if (!writeOneBookLibrary(scratch, 15 * MiB))
        return 1;

    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // The window's program has read the library before any double click.
    const QByteArray source = librarySourceJson(loadSettings(), false).toUtf8();
    lorvane_free_string(lorvane_count_books(source.constData()));

    LorvaneStore store;
    BookItem item;
    item.id = 1;
    item.title = QStringLiteral("A Book");
    item.author = QStringLiteral("An Author");
    QEventLoop loop;
    int opened = 0;
    // As the main window does: the window runs modal inside the signal; it
    // closes once painted, at the first turn of its loop after that.
    QObject::connect(&store, &LorvaneStore::detailReady, [&](const DetailItem& detail) {
        BookInfoDialog dialog(item, detail, &store);
        PaintWatch watch;
        dialog.installEventFilter(&watch);
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, &dialog, [&] {
            if (watch.painted)
                dialog.accept();
        });
        closer.start(10);
        dialog.exec();
        ++opened;
    });
    QObject::connect(&store, &LorvaneStore::loadingChanged, [&](bool loading) {
        if (loading)
            return;
        if (opened < RepeatOpens)
            store.requestDetail(1);
        else
            loop.quit();
    });

    int trims = 0;
    double trimMs = 0;
    QObject::connect(&store.memoryReturn(), &MemoryReturn::returned, [&](double ms) {
        ++trims;
        trimMs = ms;
    });

    const long beforeKb = rssKb();
    store.requestDetail(1);
    loop.exec();
    const long closedKb = rssKb();
    QTimer::singleShot(RepeatIdleSeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const long afterKb = rssKb();
    // Writing the library before took far less than the opens.
    const long peakKb = procmem::peak_rss_kb();

    std::ofstream(argv[3]) << beforeKb / 1024.0 << ' ' << closedKb / 1024.0 << ' ' << afterKb / 1024.0 << ' ' << 0
                           << ' ' << peakKb / 1024.0 << ' ' << trims << ' ' << trimMs;
    return 0;
}

// ---- the parent ----

struct Outcome {
    bool done = false;
    double builtMs = 0;
    double paintedMs = 0;
    double freeMs = 0;
    double peakMb = 0;
    double openMs = 0; // a load case's opening of the cached database
    int trims = 0;     // the repeat case's memory returns, and the last one's time
    double trimMs = 0;
};

Outcome measureOnce(const std::string& name, double timeLimit)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string answer =
        std::string(tmp ? tmp : "/tmp") + "/bench_book_info." + std::to_string(getpid()) + ".txt";
    std::remove(answer.c_str());
    std::vector<std::string> args{"/proc/self/exe", "--case", name, answer};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The offscreen platform's warnings would come between the figures.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return outcome;
    int status = 0;
    bool killed = false;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        const long peak = procmem::kb_field("/proc/" + std::to_string(pid) + "/status", "VmHWM");
        outcome.peakMb = std::max(outcome.peakMb, peak / 1024.0);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!killed && seconds > timeLimit) {
            kill(pid, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!killed && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        std::ifstream in(answer);
        double peak = 0;
        in >> outcome.builtMs >> outcome.paintedMs >> outcome.freeMs >> peak;
        outcome.peakMb = std::max(outcome.peakMb, peak);
        outcome.done = bool(in);
        in >> outcome.openMs >> outcome.trims >> outcome.trimMs;
    }
    std::remove(answer.c_str());
    return outcome;
}

// The run with the median time until free; a run that did not finish counts
// as the slowest.
Outcome measure(const std::string& name, double timeLimit, int runs)
{
    std::vector<Outcome> outcomes;
    for (int i = 0; i < runs; ++i) {
        outcomes.push_back(measureOnce(name, timeLimit));
        if (!outcomes.back().done)
            return outcomes.back(); // another run would only wait as long
    }
    std::sort(outcomes.begin(), outcomes.end(), [](const Outcome& a, const Outcome& b) { return a.freeMs < b.freeMs; });
    return outcomes[outcomes.size() / 2];
}

void measureLoads(const std::vector<std::string>& loads, double timeLimit, int runs)
{
    // Outcome's fields for a load: builtMs the core call, paintedMs the
    // record on the GUI thread, freeMs the painted window with the loop free.
    std::printf("\nfrom the store's request, over the real core; core call with the database cached\n");
    const Outcome loadFloor = measure("load-floor", timeLimit, runs);
    std::printf("%-30s open %6.1f ms, core %8.1f ms, load %8.1f ms, window %8.1f ms, peak %6.1f MB\n",
                "one-line description (floor)", loadFloor.openMs, loadFloor.builtMs, loadFloor.paintedMs,
                loadFloor.freeMs, loadFloor.peakMb);
    for (const std::string& name : loads) {
        const Outcome o = measure(name, timeLimit, runs);
        const std::string label = name.substr(5) + " HTML description";
        if (o.done)
            std::printf("%-30s open %6.1f ms, core %8.1f ms, load %8.1f ms, window %8.1f ms, peak %6.1f MB | floor "
                        "window %6.1f ms\n",
                        label.c_str(), o.openMs, o.builtMs, o.paintedMs, o.freeMs, o.peakMb, loadFloor.freeMs);
        else
            std::printf("%-30s not free within %.0f s (peak %6.1f MB by then)\n", label.c_str(), timeLimit, o.peakMb);
        std::fflush(stdout);
    }
}

// The repeated opens run once: their figures are memory, not times.
void measureRepeat(double timeLimit)
{
    // Outcome's fields here: builtMs the RSS before the first open,
    // paintedMs when the last closed, freeMs after the idle time, openMs the
    // peak; all in MB.
    const Outcome o = measureOnce("repeat", timeLimit);
    std::printf("\nthe details of a book with a 15 MB HTML description opened and closed %d times, then %d s idle\n",
                RepeatOpens, RepeatIdleSeconds);
    if (!o.done) {
        std::printf("  not done within %.0f s (peak %6.1f MB by then)\n", timeLimit, o.peakMb);
        return;
    }
    std::printf("  RSS before the first:           %8.1f MB\n", o.builtMs);
    std::printf("  RSS at the peak:                %8.1f MB (%+.1f MB)\n", o.openMs, o.openMs - o.builtMs);
    std::printf("  RSS when the last closed:       %8.1f MB (%+.1f MB)\n", o.paintedMs, o.paintedMs - o.builtMs);
    std::printf("  RSS %2d s after the last closed: %8.1f MB (%+.1f MB; goal: at most +150 MB)\n", RepeatIdleSeconds,
                o.freeMs, o.freeMs - o.builtMs);
    std::printf("  memory given back:              %8d times (the last took %.1f ms on a pool thread)\n", o.trims,
                o.trimMs);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 4 && std::string(argv[1]) == "--case" && std::string(argv[2]) == "repeat")
        return runRepeatCase(argv);
    if (argc >= 4 && std::string(argv[1]) == "--case" && descriptionSize(argv[2]) >= 0)
        return runLoadCase(argv);
    if (argc >= 2 && std::string(argv[1]) == "--case")
        return runCase(argc, argv);
    const double timeLimit = argc >= 2 ? std::atof(argv[1]) : 60.0;
    const int runs = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 3;
    std::vector<std::string> names{"100k",  "1m",        "8m",        "15m",       "word",      "paragraphs",
                                   "lines", "breaks-lf", "breaks-cr", "breaks-ls", "breaks-ps", "title"};
    std::vector<std::string> loads{"load-1m", "load-8m", "load-15m"};
    bool repeat = true;
    if (argc >= 4) {
        names.assign(argv + 3, argv + argc);
        loads.clear();
        for (const std::string& name : names)
            if (descriptionSize(name) > 0)
                loads.push_back(name);
        repeat = std::find(names.begin(), names.end(), "repeat") != names.end();
    }

    std::printf("each case in a child process, %.0f s limit, median of %d runs; times from building the dialog\n",
                timeLimit, runs);
    const Outcome floor = measure("floor", timeLimit, runs);
    std::printf("%-30s built %8.1f ms, painted %8.1f ms, free %8.1f ms, peak %6.1f MB\n", makeCase("floor").name,
                floor.builtMs, floor.paintedMs, floor.freeMs, floor.peakMb);
    for (const std::string& name : names) {
        const Case c = makeCase(name);
        if (!c.name)
            continue;
        const Outcome o = measure(name, timeLimit, runs);
        if (o.done)
            std::printf("%-30s built %8.1f ms, painted %8.1f ms, free %8.1f ms, peak %6.1f MB | floor free %6.1f ms, "
                        "%6.1f MB\n",
                        c.name, o.builtMs, o.paintedMs, o.freeMs, o.peakMb, floor.freeMs, floor.peakMb);
        else
            std::printf("%-30s not free within %.0f s (peak %6.1f MB by then) | floor free %6.1f ms, %6.1f MB\n",
                        c.name, timeLimit, o.peakMb, floor.freeMs, floor.peakMb);
        std::fflush(stdout);
    }
    if (!loads.empty())
        measureLoads(loads, timeLimit, runs);
    if (repeat)
        measureRepeat(timeLimit);
    return 0;
}
