// A hostile device and an oversize book: the time, CPU and peak memory each
// device call takes to answer, with the answer it gave. Each call runs in a
// child process of its own under an address-space limit and a time limit, so
// a call that hangs or eats memory is measured and stopped. The floor is the
// same path with a reply of a real listing's size. Run it beside the device:
//   tests/rigs/device_rig.sh -- build/bench/bench_device_reply [seconds per call (default 90)]
// Prints figures; asserts nothing.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "kobo/ssh/ssh_exec.h"
#include "kobo/ssh/system_ssh.h"
#include "library_fixture.h"
#include "lorvane_ffi.h"

using namespace lorvane;
using namespace lorvane::fixtures;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr rlim_t memory_limit = 4ull << 30;

const char* env(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// A device path of a usual length, repeated without end or `lines` times.
std::string book_lines(const char* lines)
{
    const std::string line = "'/mnt/onboard/Flood, Ann/A Long Title of Some Book - Ann Flood.kepub.epub'";
    return lines ? "yes " + line + " | head -n " + lines : "yes " + line;
}

std::string first_chars(const std::string& text)
{
    std::string shown = text.substr(0, 90);
    for (char& c : shown)
        if (c == '\n')
            c = '|';
    return shown + (text.size() > 90 ? "..." : "");
}

std::string command_answer(const CommandOutput& out)
{
    return "code " + std::to_string(out.code) + ", " + std::to_string(out.output.size())
           + " bytes: " + first_chars(out.output);
}

std::string envelope_answer(char* envelope)
{
    std::string text = envelope ? envelope : "(null)";
    lorvane_free_string(envelope);
    return first_chars(text);
}

struct Figures {
    double seconds = 0;
    double cpu_seconds = 0;
    double peak_mb = 0;
    bool stopped = false;
};

// Runs `call` in a child under the limits; its answer goes to standard output.
Figures measure(const char* name, int limit_secs, const std::function<std::string()>& call)
{
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        rlimit limit{memory_limit, memory_limit};
        ::setrlimit(RLIMIT_AS, &limit);
        const std::string answer = call();
        std::printf("  %-34s -> %s\n", name, answer.c_str());
        std::fflush(stdout);
        ::_exit(0);
    }
    Figures figures;
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (Clock::now() - start > std::chrono::seconds(limit_secs)) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            figures.stopped = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                          + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    figures.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (figures.stopped)
        std::printf("  %-34s -> (stopped after %d s)\n", name, limit_secs);
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("  %-34s -> (ended abnormally, status %d)\n", name, status);
    std::printf("  %-34s    %7.2f s wall, %7.2f s CPU, peak %8.1f MB\n", "", figures.seconds, figures.cpu_seconds,
                figures.peak_mb);
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    const int limit_secs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 90;
    const char* ip = env("LORVANE_DEVICE_IP");
    const char* password = env("LORVANE_DEVICE_PASSWORD");
    if (!ip || !password) {
        std::fprintf(stderr, "usage: tests/rigs/device_rig.sh -- %s [seconds per call]\n", argv[0]);
        return 2;
    }
    TempDir scratch;
    setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
    const SshAuth auth = SshPassword{password};

    std::printf("bench_device_reply: each call in a child under %llu GiB of address space, at most %d s\n",
                static_cast<unsigned long long>(memory_limit >> 30), limit_secs);
    std::printf("device shell (time-out 20 s):\n");
    measure("floor: 5000 listing lines", limit_secs,
            [&] { return command_answer(run_ssh_session(auth, ip, {book_lines("5000")}, 20)); });
    measure("a device that never stops", limit_secs,
            [&] { return command_answer(run_ssh_session(auth, ip, {book_lines(nullptr)}, 20)); });

    std::printf("system ssh (time-out 6 s):\n");
    measure("floor: 5000 listing lines", limit_secs,
            [&] { return command_answer(run_system_ssh(ip, book_lines("5000"), 6)); });
    measure("a device that never stops", limit_secs,
            [&] { return command_answer(run_system_ssh(ip, book_lines(nullptr), 6)); });

    // Sends stop at the device's df: nothing listens at 127.0.0.3.
    std::printf("send of a sparse local EPUB (device unreachable):\n");
    for (const std::uint64_t size : {std::uint64_t{5} << 20, std::uint64_t{3} << 29, std::uint64_t{3} << 30}) {
        LibrarySpec spec;
        spec.books.push_back({.title = "Big",
                              .authors = {"Ann Lee"},
                              .path = "Lee/Big",
                              .formats = {"EPUB"},
                              .files = {{"Big - Ann Lee.epub", std::vector<std::uint8_t>(100, 'e')}}});
        const fs::path library = write_library(scratch.path() / ("lib" + std::to_string(size)), spec);
        fs::resize_file(library / "Lee/Big/Big - Ann Lee.epub", size);
        const std::string params = nlohmann::json{
            {"ip", "127.0.0.3"},
            {"password", password},
            {"source", "local"},
            {"local_dir", library.string()},
            {"book_id", 1}}.dump();
        const std::string name =
            (size == (std::uint64_t{5} << 20) ? "floor: " : "") + std::to_string(size >> 20) + " MiB EPUB";
        measure(name.c_str(), limit_secs, [&] { return envelope_answer(lorvane_sync_to_kobo(params.c_str())); });
    }
    return 0;
}
