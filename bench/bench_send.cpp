// Sending a 5 MB EPUB to the stand-in device beside scp of the same file to
// the same sshd. Run it beside the device:
//   tests/rigs/device_rig.sh -- build/bench/bench_send [rounds]
// (or `cmake --build build --target run_bench_send`). Prints figures;
// asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "epub_fixture.h"
#include "kobo/device_shell.h"
#include "kobo/sync/sync_to_kobo.h"
#include "library_fixture.h"
#include "lorvane_ffi.h"
#include "nlohmann/json.hpp"
#include "run_command.h"

using namespace lorvane;
using namespace lorvane::fixtures;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Builds a one-book library on disk, then times four operations in turn: the whole library call,
// the device steps alone, a single device command and scp. Each transfer round starts by deleting
// the earlier copies, and a failed round ends the program, so no median contains a failure. The
// copies are deleted through the local file system, so the bench must run where the device's
// /mnt/onboard is visible under that same path.
const char* env(const char* name)
{
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so main needs only a null test.
    return value && *value ? value : nullptr;
}

// Only work is timed; before runs ahead of the clock in each round. Needs at least one round. With
// 5 rounds it returns index 2, the third smallest time.
double median_seconds(int rounds, const std::function<void()>& before, const std::function<bool()>& work)
{
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        before();
        const auto start = Clock::now();
        if (!work()) {
            std::fprintf(stderr, "bench_send: a round failed\n");
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::vector<std::uint8_t> epub_of_size(std::size_t filler_size)
{
    std::vector<std::uint8_t> filler(filler_size);
    // A fixed start value gives the same bytes on every run. It must not be zero, since the shifts
    // and xors below would then yield zero forever.
    std::uint32_t x = 2463534242u;
    for (auto& b : filler) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    EpubSpec spec;
    spec.opf = opf_text("<dc:title>Bench</dc:title>", "");
    // Stored without compression, the filler keeps its full length, so the archive is slightly
    // larger than filler_size.
    spec.extra.push_back({"OEBPS/filler.bin", std::move(filler), ZipMethod::Store});
    return epub_bytes(spec);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const char* ip = env("LORVANE_DEVICE_IP");
    const char* password = env("LORVANE_DEVICE_PASSWORD");
    const char* key = env("LORVANE_DEVICE_KEY");
    if (!ip || !password || !key) {
        std::fprintf(stderr, "usage: tests/rigs/device_rig.sh -- %s [rounds]\n", argv[0]);
        return 2;
    }

    // Remembered host keys and the device index go to a scratch folder.
    TempDir scratch;
    setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);

    const auto epub = epub_of_size(5000000);
    LibrarySpec spec;
    spec.books.push_back({.title = "Bench Book",
                          .authors = {"Ann Lee"},
                          .path = "Lee/Bench",
                          .formats = {"EPUB"},
                          .files = {{"Bench Book - Ann Lee.epub", epub}}});
    const fs::path library = write_library(scratch.path() / "lib", spec);
    const fs::path epub_file = library / "Lee/Bench/Bench Book - Ann Lee.epub";
    // Serves both as the destination of the direct send and as the file clear_device removes. If
    // the library call wrote to another path, its copy would survive between rounds.
    const std::string target = "/mnt/onboard/Lee, Ann/Bench Book - Ann Lee.kepub.epub";
    const std::string params = nlohmann::json{
        {"ip", ip},
        {"password", password},
        {"source", "local"},
        {"local_dir", library.string()},
        {"book_id", 1}}.dump();
    auto clear_device = [&] {
        std::error_code ignored;
        // The error_code overload does not throw, and a missing file, as in the first round, is no
        // error.
        fs::remove(target, ignored);
        fs::remove("/mnt/onboard/scp.epub", ignored);
    };

    const double whole = median_seconds(rounds, clear_device, [&] {
        char* envelope = lorvane_sync_to_kobo(params.c_str());
        // The round counts as successful only if the reply contains the quoted word; the text is
        // searched before the envelope is freed.
        const bool opened = envelope && std::string(envelope).find("\"opened\"") != std::string::npos;
        lorvane_free_string(envelope);
        return opened;
    });
    // Created outside the timed work and used by the next two measurements.
    const DeviceShell shell = device_shell(KoboTarget{ip, SshPassword{password}});
    // The EPUB bytes are already in memory, so finding the book and reading its file are not part
    // of this figure.
    const double transfer =
        median_seconds(rounds, clear_device, [&] { return static_cast<bool>(send_epub_bytes(shell, epub, target)); });
    // What each of the send's three device connections costs by itself.
    const double one_command = median_seconds(
        rounds, [] {}, [&] { return shell({"echo ok"}, 5).code == 0; });
    // -O: the classic scp protocol; the rig's sshd offers no sftp subsystem.
    const double scp = median_seconds(rounds, clear_device, [&] {
        // BatchMode makes scp fail instead of waiting at a prompt, so it logs in with the key
        // while the other calls use the password. With no host key kept or checked, a rig with a
        // new key is accepted.
        return run({"scp", "-q", "-O", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                    "UserKnownHostsFile=/dev/null", "-i", key, epub_file.string(),
                    std::string("root@") + ip + ":/mnt/onboard/scp.epub"});
    });
    // Rounds clear before they send, so the last scp copy is still there.
    clear_device();

    std::printf("bench_send: %.1f MB EPUB over loopback, median of %d\n", static_cast<double>(epub.size()) / 1e6,
                rounds);
    std::printf("  lorvane_sync_to_kobo (library, device steps, launch): %8.3f s\n", whole);
    std::printf("  device steps (df, prepare, upload, size check):       %8.3f s\n", transfer);
    std::printf("  one device command (echo ok), for scale:              %8.3f s\n", one_command);
    std::printf("  scp of the same file (floor):                         %8.3f s\n", scp);
    // The ratio uses the device steps, not the whole call: 0.9 s against 0.5 s for scp prints
    // 1.80x.
    std::printf("  device steps / scp: %.2fx (goal: 2x or less)\n", transfer / scp);
    return 0;
}
