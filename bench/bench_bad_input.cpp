// Hostile library inputs through the C interface: the time, the peak memory
// and the temporary-folder use of each call, with the answer it gave. Each
// call runs in a child process of its own under an address-space limit and a
// time limit, so an input that hangs or eats memory is measured and stopped.
// The floor is the same call on a sound library. Prints figures; asserts
// nothing.
//
//   bench_bad_input [seconds per call (default 60)] [name filter] [GiB of address space (default 8)]
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "epub_fixture.h"
#include "image_fixture.h"
#include "library_fixture.h"
#include "lorvane_ffi.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace lorvane::fixtures;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Bytes, though set and passed on in whole GiB: the parent hands the child this value shifted
// right by 30, and the child shifts it back.
rlim_t memory_limit = 8ull << 30;

std::string local_source(const fs::path& folder)
{
    // Built by the JSON library so that quotes or backslashes in the path are escaped.
    return nlohmann::json{{"source", "local"}, {"local_dir", folder.string()}}.dump();
}

void write_file(const fs::path& file, const Bytes& bytes)
{
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so the file is flushed and closed by the end of this statement.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Declared early because the child's code uses it before its definition among the parent's
// helpers.
double peak_resident_mb(pid_t pid);

// ---- the child: one call, its answer written to a file ----

int run_call(int argc, char** argv)
{
    // argv: --call <answer file> <GiB> <kind> <source> [location width height]
    if (argc < 6)
        return 2;
    const std::string answer_file = argv[2];
    memory_limit = std::strtoull(argv[3], nullptr, 10) << 30;
    // Soft and hard limit are the same. The limit is set before the first library call, so that
    // whatever the call maps counts against it. It bounds address space, not resident memory, so a
    // large reservation can fail while the peak figure is still low.
    rlimit limit{memory_limit, memory_limit};
    setrlimit(RLIMIT_AS, &limit);
    const std::string kind = argv[4];
    const char* source = argv[5];
    std::string answer;
    if (kind == "count" || kind == "books") {
        char* envelope = kind == "count" ? lorvane_count_books(source) : lorvane_books(source, "", false, false, false);
        // The text is copied into `answer` before the envelope is given back to the library on the
        // next line.
        answer = envelope ? envelope : "(null)";
        lorvane_free_string(envelope);
    } else if (kind == "cover" && argc >= 9) {
        const lorvane_bytes bytes = lorvane_cover(source, argv[6], static_cast<std::uint32_t>(std::atoi(argv[7])),
                                                  static_cast<std::uint32_t>(std::atoi(argv[8])));
        answer = bytes.len ? std::to_string(bytes.len) + " bytes" : "no cover";
        lorvane_free_bytes(bytes);
    } else {
        // An unknown kind, or a cover call without location, width and height, leaves no answer
        // file; the parent then reports "no answer, exit 2".
        return 2;
    }
    // Long answers keep their start and their end (the detail).
    if (answer.size() > 110)
        answer = answer.substr(0, 50) + " ... " + answer.substr(answer.size() - 55);
    // The parent reads the answer with a single getline, so a line break left in it would cut off
    // the rest.
    for (char& c : answer)
        if (c == '\n')
            c = '|';
    // The peak comes first, then one space, then the answer: the order in which measure() reads
    // them. It is taken after the call, when the high-water mark covers all of it.
    std::ofstream(answer_file) << peak_resident_mb(getpid()) << " " << answer;
    return 0;
}

// ---- the parent ----

struct Outcome {
    // Wall time from the spawn until the parent notices the exit, so it includes the process start
    // and up to about one 20 ms polling step.
    double seconds = 0;
    double peak_mb = 0;
    // The largest sample seen while polling; a temporary file that comes and goes between two
    // samples is missed.
    double temp_mb = 0;
    std::string answer;
};

// The high-water mark of a process's resident memory in MB (VmHWM); 0 when
// the process is gone. ru_maxrss would count the parent's memory too, as a
// spawned child inherits it across exec.
double peak_resident_mb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The line gives kB after a 6-character label, and atof skips the blanks and stops at the
    // unit: "VmHWM: 204800 kB" gives 200.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024;
    return 0;
}

// Bytes of the files under `dir` that the process holds open (SQLite's
// temporary files are unlinked while open, so the folder looks empty).
std::uintmax_t open_temp_bytes(pid_t pid, const std::string& dir)
{
    std::uintmax_t total = 0;
    std::error_code error;
    // With the error code, a process that has already gone gives an empty range here instead of an
    // exception.
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code link_error;
        // For an unlinked file the link reads as the old path with " (deleted)" after it, so a
        // comparison of the start still matches.
        const std::string target = fs::read_symlink(fd.path(), link_error).string();
        if (link_error || target.rfind(dir, 0) != 0)
            continue;
        struct stat info;
        // Going through the descriptor's own link reaches the open file even when its name is gone
        // from the folder.
        if (::stat(fd.path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            total += static_cast<std::uintmax_t>(info.st_size);
    }
    return total;
}

// Runs one call in a fresh child and polls it every 20 ms for memory, temporary files and time.
// `call` holds the arguments from the kind onwards; the answer comes back through a file in
// `scratch`.
Outcome measure(const fs::path& scratch, double time_limit, const std::vector<std::string>& call)
{
    const fs::path tmp = scratch / "tmp";
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    const fs::path answer_file = scratch / "answer.txt";
    // An old answer must not survive, since the file's existence is what tells an answered call
    // from a failed one.
    fs::remove(answer_file);

    // The child is this same program; main() sees "--call" as argv[1] and goes to run_call().
    std::vector<std::string> args{"/proc/self/exe", "--call", answer_file.string(), std::to_string(memory_limit >> 30)};
    args.insert(args.end(), call.begin(), call.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must not be changed or moved until the
    // spawn. The same holds for `env_text` and `env` below.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // This replaces the parent's environment entirely. TMPDIR names the folder that
    // open_temp_bytes() looks for, and the home and data folders lie in the scratch folder, apart
    // from the user's own.
    std::vector<std::string> env_text{"TMPDIR=" + tmp.string(), "HOME=" + (scratch / "home").string(),
                                      "XDG_DATA_HOME=" + (scratch / "data").string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> env;
    for (auto& e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);

    Outcome outcome;
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), env.data()) != 0) {
        outcome.answer = "cannot start";
        return outcome;
    }
    int status = 0;
    bool killed = false;
    for (;;) {
        // WNOHANG keeps the wait from blocking, so the loop can sample and watch the clock. Once
        // the child is reaped its pid may be reused, hence the break before any sampling.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        outcome.peak_mb = std::max(outcome.peak_mb, peak_resident_mb(pid));
        outcome.temp_mb = std::max(outcome.temp_mb, static_cast<double>(open_temp_bytes(pid, tmp.string())) / 1048576);
        // After the kill the loop goes on until waitpid has reaped the child; the flag keeps the
        // signal from being sent twice.
        if (!killed && std::chrono::duration<double>(Clock::now() - start).count() > time_limit) {
            kill(pid, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (killed) {
        outcome.answer = "stopped after the time limit";
    } else if (std::ifstream in(answer_file); in) {
        double reported = 0;
        in >> reported;
        // Drops the one space between the peak and the answer, so the answer starts at its first
        // character.
        in.get();
        std::getline(in, outcome.answer);
        // Polling can miss a short call or a late rise, so the child's own figure counts if it is
        // higher. A killed child leaves only the samples.
        outcome.peak_mb = std::max(outcome.peak_mb, reported);
    } else {
        // Without an answer file, the wait status tells a crash or abort from an ordinary exit
        // with a code.
        outcome.answer = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                             : "no answer, exit " + std::to_string(WEXITSTATUS(status));
    }
    return outcome;
}

struct Case {
    std::string name;
    // Builds the input under `dir` and returns the child's arguments from the kind onwards. It
    // runs in the parent, so the preparation is neither timed nor held to the memory limit.
    std::function<std::vector<std::string>(const fs::path& dir)> prepare; // gives the call
};

std::string repeated(std::string_view unit, std::size_t size)
{
    std::string text;
    // The last unit may run past `size`, so there is room for one more: 25 KB of a 13-character
    // unit takes 1,970 units, 25,610 characters.
    text.reserve(size + unit.size());
    while (text.size() < size)
        text += unit;
    return text;
}

// A book folder holding only an EPUB whose package document is `opf`.
std::vector<std::string> epub_case(const fs::path& dir, std::string opf)
{
    EpubSpec spec;
    spec.opf = std::move(opf);
    fs::create_directories(dir / "book");
    write_epub(dir / "book" / "book.epub", spec);
    // The location is the book's folder, not the EPUB, and 187 by 240 is the size asked for.
    return {"cover", local_source(dir), (dir / "book").string(), "187", "240"};
}

std::vector<std::string> picture_case(const fs::path& dir, const Bytes& picture)
{
    write_file(dir / "book" / "cover.jpg", picture);
    return {"cover", local_source(dir), (dir / "book").string(), "187", "240"};
}

// A library whose books table is replaced by a view with the columns the
// queries read.
std::vector<std::string> view_case(const fs::path& dir, const std::string& kind, const std::string& rows)
{
    // A sound library comes first, so that only the books table differs from what the queries
    // expect.
    write_library(dir, LibrarySpec{});
    // `rows` is the WITH clause that defines r(n); the view gives one book for each n.
    exec_sql(dir / "metadata.db",
             "DROP TABLE books; CREATE VIEW books AS " + rows
                 + "SELECT n AS id, 'Title' AS title, 'Title' AS sort, '2020-01-01' AS timestamp, NULL AS pubdate, "
                   "1.0 AS series_index, 'Author' AS author_sort, 'A/T' AS path, 0 AS has_cover FROM r;");
    return {kind, local_source(dir)};
}

// The recursion has no condition to end it, as each n yields n + 1. A query that needs all the
// rows does not finish by itself.
const std::string endless_rows = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) ";

std::vector<Case> cases()
{
    std::vector<Case> all;
    // Sound inputs: the floor.
    all.push_back({"floor: count, 1,000 books", [](const fs::path& dir) {
                       write_library(dir, generated_library(1000));
                       return std::vector<std::string>{"count", local_source(dir)};
                   }});
    all.push_back(
        {"floor: EPUB cover, 1,000-item OPF", [](const fs::path& dir) {
             std::string items;
             for (int i = 0; i < 1000; ++i)
                 items += "<item id=\"p" + std::to_string(i) + "\" href=\"p" + std::to_string(i)
                          + ".xhtml\" media-type=\"application/xhtml+xml\"/>\n";
             EpubSpec spec = epub_with_cover(make_picture(PictureKind::Jpeg, 600, 800));
             // The cover's item comes after the 1,000 others, so a search from the start passes
             // them all before it finds it.
             spec.opf = opf_text("", items
                                         + R"(<item id="cover-img" href="images/cover.jpg" )"
                                           R"(media-type="image/jpeg" properties="cover-image"/>)");
             fs::create_directories(dir / "book");
             write_epub(dir / "book" / "book.epub", spec);
             return std::vector<std::string>{"cover", local_source(dir), (dir / "book").string(), "187", "240"};
         }});
    all.push_back({"floor: 600x800 JPEG cover",
                   [](const fs::path& dir) { return picture_case(dir, make_picture(PictureKind::Jpeg, 600, 800)); }});

    // 1. Package documents that make the cover patterns backtrack.
    for (std::size_t kb : {25, 50, 100, 200})
        all.push_back({"1 OPF '<item id=\"a\" ' x, " + std::to_string(kb) + " KB",
                       [kb](const fs::path& dir) { return epub_case(dir, repeated("<item id=\"a\" ", kb * 1024)); }});
    // The repeated text opens item tags and closes none, here with href in place of id; the size
    // matches the 100 KB id case for comparison.
    all.push_back({"1 OPF '<item href=\"a\" ' x, 100 KB",
                   [](const fs::path& dir) { return epub_case(dir, repeated("<item href=\"a\" ", 100 * 1024)); }});
    all.push_back({"1 OPF '<item id=\"a\" ' x, 40 MB",
                   [](const fs::path& dir) { return epub_case(dir, repeated("<item id=\"a\" ", 40 << 20)); }});

    // 3. Views that never end.
    all.push_back({"3 count over an endless books view",
                   [](const fs::path& dir) { return view_case(dir, "count", endless_rows); }});
    all.push_back({"3 book list over an endless books view (sorter)",
                   [](const fs::path& dir) { return view_case(dir, "books", endless_rows); }});
    all.push_back({"3 book list over a randomblob(900000000) view", [](const fs::path& dir) {
                       write_library(dir, LibrarySpec{});
                       // One row only, so the load is the size of a single value: about 858 MiB,
                       // just under SQLite's default limit of 1,000,000,000 bytes for a string or
                       // blob.
                       exec_sql(dir / "metadata.db",
                                "DROP TABLE books; CREATE VIEW books AS SELECT 1 AS id, randomblob(900000000) AS "
                                "title, 'T' AS sort, NULL AS timestamp, NULL AS pubdate, 1.0 AS series_index, "
                                "'A' AS author_sort, 'A/T' AS path, 0 AS has_cover;");
                       return std::vector<std::string>{"books", local_source(dir)};
                   }});

    // 4. Picture bombs.
    all.push_back({"4 JPEG declaring 60000x60000",
                   [](const fs::path& dir) { return picture_case(dir, make_declared_jpeg(60000, 60000)); }});
    // 16383 is the largest side that fits the 14-bit size fields of a lossy WebP. At 4 bytes a
    // pixel the picture would take about 1 GiB.
    all.push_back({"4 WebP declaring 16383x16383",
                   [](const fs::path& dir) { return picture_case(dir, make_declared_webp(16383, 16383)); }});
    // Packed at one bit a pixel the rows come to about 312 MB, but at 4 bytes a pixel they would
    // take 10 GB, more than the default address space.
    all.push_back({"4 PNG 50000x50000 (one bit)",
                   [](const fs::path& dir) { return picture_case(dir, make_black_png(50000, 50000)); }});
    all.push_back(
        {"4 PNG 50000x50000 inside an EPUB", [](const fs::path& dir) {
             fs::create_directories(dir / "book");
             write_epub(dir / "book" / "book.epub", epub_with_cover(make_black_png(50000, 50000)));
             return std::vector<std::string>{"cover", local_source(dir), (dir / "book").string(), "187", "240"};
         }});

    // 5. Files that are endless or too large.
    for (const char* device : {"/dev/zero", "/dev/urandom"}) {
        // `device` is captured by value because the lambda runs long after this loop has ended;
        // the string literal it points to outlives both.
        all.push_back({std::string("5 metadata.db linked to ") + device, [device](const fs::path& dir) {
                           fs::create_directories(dir);
                           fs::create_symlink(device, dir / "metadata.db");
                           return std::vector<std::string>{"count", local_source(dir)};
                       }});
    }
    all.push_back({"5 cover.jpg linked to /dev/zero", [](const fs::path& dir) {
                       fs::create_directories(dir / "book");
                       fs::create_symlink("/dev/zero", dir / "book" / "cover.jpg");
                       return std::vector<std::string>{"cover", local_source(dir), (dir / "book").string(), "0", "0"};
                   }});
    all.push_back({"5 metadata.db of 600 MB (sparse)", [](const fs::path& dir) {
                       fs::create_directories(dir);
                       // resize_file needs an existing file, so an empty one is made first.
                       // Growing it adds a hole that reads as zeros: 629,145,600 bytes long with
                       // hardly any disk space used.
                       std::ofstream(dir / "metadata.db").close();
                       fs::resize_file(dir / "metadata.db", 600ull << 20);
                       return std::vector<std::string>{"count", local_source(dir)};
                   }});
    return all;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before the other arguments are read, or "--call" would be taken for the number
    // of seconds.
    if (argc >= 2 && std::strcmp(argv[1], "--call") == 0)
        return run_call(argc, argv);
    const double time_limit = argc >= 2 ? std::atof(argv[1]) : 60.0;
    // Matched anywhere in the name, so "floor" picks the three sound inputs; an empty filter runs
    // every case.
    const std::string filter = argc >= 3 ? argv[2] : "";
    if (argc >= 4)
        memory_limit = std::strtoull(argv[3], nullptr, 10) << 30;

    TempDir work;
    std::printf("each call in a child process: %.0f s limit, %llu GiB address space\n", time_limit,
                static_cast<unsigned long long>(memory_limit >> 30));
    std::printf("%-50s %9s %9s %9s  %s\n", "input", "seconds", "peak MB", "temp MB", "answer");
    int index = 0;
    for (const auto& c : cases()) {
        if (!filter.empty() && c.name.find(filter) == std::string::npos)
            continue;
        // Only cases that run are counted. The library gets a subfolder of its own, so that the
        // answer file and the tmp, home and data folders of measure() lie beside it and not inside
        // it.
        const fs::path dir = work.path() / ("case" + std::to_string(index++));
        const fs::path library = dir / "library";
        const auto call = c.prepare(library);
        const Outcome o = measure(dir, time_limit, call);
        std::printf("%-50s %9.2f %9.1f %9.1f  %s\n", c.name.c_str(), o.seconds, o.peak_mb, o.temp_mb, o.answer.c_str());
        // Shows each row at once even through a pipe, as the next case may take the whole time
        // limit.
        std::fflush(stdout);
        // Removed before the next case is prepared, so the disk holds one input at a time.
        // Symbolic links are deleted themselves, not followed, which leaves the linked devices
        // alone.
        fs::remove_all(dir);
    }
    return 0;
}
