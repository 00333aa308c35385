// A 20 MB metadata.db fetched from a local smbd: a cold fetch (connect,
// login and read on a new connection), a pooled fetch, and smbclient's
// "get" of the same file as the floor. Then covers: six fetches at once, as
// the store runs them, beside one at a time; and a fetch on a healthy
// connection while the server process of another pooled connection is
// stopped (a NAS gone to sleep), beside the stalled fetch's own answer.
// Run it inside the share rig:
//
//   tests/rigs/smb_rig.sh <empty folder> build/bench/bench_share [rounds]
//
// Prints figures; asserts nothing. The stalled case waits for the share
// client's own time-out (about 20 s).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "smb/smb_read.h"
#include "smb_status.h"

using namespace lorvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t file_size = 20 * 1000 * 1000;

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

double median_seconds(int rounds, const std::function<bool()>& work)
{
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        if (!work())
            return -1;
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// smbclient's own transfer time (from the rate it reports) and the time of
// the whole command.
struct SmbclientRun {
    double transfer = -1;
    double command = -1;
};

SmbclientRun smbclient_get(const std::string& conf, const std::string& service, const fs::path& auth_file)
{
    const std::string command = "smbclient -s '" + conf + "' '" + service + "' -A '" + auth_file.string()
                                + "' -c 'get metadata.db /dev/null' 2>&1";
    const auto start = Clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string out;
    char buffer[1024];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    const int status = pclose(pipe);
    SmbclientRun run;
    run.command = std::chrono::duration<double>(Clock::now() - start).count();
    // "getting file \metadata.db of size N as /dev/null (R KiloBytes/sec) ..."
    const auto rate = out.find('(');
    if (status != 0 || rate == std::string::npos) {
        std::fprintf(stderr, "smbclient failed: %s\n", out.c_str());
        return {};
    }
    const double kib_per_second = std::strtod(out.c_str() + rate + 1, nullptr);
    if (kib_per_second > 0)
        run.transfer = static_cast<double>(file_size) / 1024.0 / kib_per_second;
    return run;
}

constexpr int cover_count = 120;
constexpr std::size_t cover_size = 150 * 1000;

// Covers per second over all covers, fetched by the given number of threads.
double covers_per_second(const SmbLogin& login, const std::string& share, int threads)
{
    std::atomic<int> next = 0;
    std::atomic<bool> failed = false;
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = next++; i < cover_count; i = next++) {
                auto bytes = smb_read_pooled({login, share, "covers/" + std::to_string(i) + "/cover.jpg"});
                if (!bytes || bytes->size() != cover_size)
                    failed = true;
            }
        });
    for (auto& worker : workers)
        worker.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return failed ? -1 : cover_count / seconds;
}

struct StalledRun {
    double healthy = -1; // the fetch on another connection
    double stalled = -1; // the fetch over the stopped connection, until its answer
};

// One pooled connection's server process is stopped; a fetch takes that
// connection while another fetch runs on a connection of its own.
StalledRun stalled_server(const SmbLogin& login, const std::string& share, const std::string& conf)
{
    SmbLogin sleeping = login;
    sleeping.domain = "SLEEPING";
    SmbLogin awake = login;
    awake.domain = "AWAKE";
    const SmbFileRequest stalled_request{sleeping, share, "covers/0/cover.jpg"};
    const SmbFileRequest healthy_request{awake, share, "covers/1/cover.jpg"};
    const auto before = smbstatus::tree_connection_pids(conf, share);
    if (!smb_read_pooled(stalled_request))
        return {};
    long server = 0;
    for (long pid : smbstatus::tree_connection_pids(conf, share))
        if (std::find(before.begin(), before.end(), pid) == before.end())
            server = pid;
    if (server == 0 || kill(static_cast<pid_t>(server), SIGSTOP) != 0)
        return {};

    StalledRun run;
    const auto start = Clock::now();
    std::thread stalled([&] {
        if (smb_read_pooled(stalled_request))
            run.stalled = std::chrono::duration<double>(Clock::now() - start).count();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto healthy_start = Clock::now();
    if (smb_read_pooled(healthy_request))
        run.healthy = std::chrono::duration<double>(Clock::now() - healthy_start).count();
    stalled.join();
    kill(static_cast<pid_t>(server), SIGCONT);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::string host = env("LORVANE_SMB_HOST");
    const std::string share = env("LORVANE_SMB_SHARE");
    const SmbLogin login{host, env("LORVANE_SMB_USER"), env("LORVANE_SMB_PASS"), ""};
    const fs::path dir = env("LORVANE_SMB_DIR");
    if (host.empty() || dir.empty()) {
        std::fprintf(stderr, "run inside tests/rigs/smb_rig.sh (see the top of %s)\n", __FILE__);
        return 2;
    }

    {
        std::mt19937 random(7);
        std::vector<char> bytes(file_size);
        for (auto& b : bytes)
            b = static_cast<char>(random());
        std::ofstream(dir / "metadata.db", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        std::ofstream auth(dir / ".bench-auth");
        auth << "username = " << login.user << "\npassword = " << login.pass << "\n";
    }
    fs::permissions(dir / ".bench-auth", fs::perms::owner_read | fs::perms::owner_write);

    int cold_round = 0;
    const double cold = median_seconds(rounds, [&] {
        // Another login key each round: a fresh connection.
        SmbLogin fresh = login;
        fresh.domain = "COLD" + std::to_string(++cold_round);
        auto bytes = smb_read_pooled({fresh, share, "metadata.db"});
        return bytes && bytes->size() == file_size;
    });

    const SmbFileRequest request{login, share, "metadata.db"};
    if (!smb_read_pooled(request)) // the connection the pooled rounds reuse
        return 1;
    const double pooled = median_seconds(rounds, [&] {
        auto bytes = smb_read_pooled(request);
        return bytes && bytes->size() == file_size;
    });

    std::vector<double> transfers;
    std::vector<double> commands;
    for (int r = 0; r < rounds; ++r) {
        const SmbclientRun run = smbclient_get(env("LORVANE_SMB_CONF"), "//" + host + "/" + share, dir / ".bench-auth");
        if (run.transfer < 0)
            return 1;
        transfers.push_back(run.transfer);
        commands.push_back(run.command);
    }
    std::sort(transfers.begin(), transfers.end());
    std::sort(commands.begin(), commands.end());
    const double floor = transfers[transfers.size() / 2];
    fs::remove(dir / ".bench-auth");

    for (int i = 0; i < cover_count; ++i) {
        std::vector<char> bytes(cover_size, static_cast<char>(i));
        fs::create_directories(dir / "covers" / std::to_string(i));
        std::ofstream(dir / "covers" / std::to_string(i) / "cover.jpg", std::ios::binary)
            .write(bytes.data(), std::streamsize(bytes.size()));
    }
    // Both runs on pooled connections: six are opened by a first round.
    if (covers_per_second(login, share, 6) < 0)
        return 1;
    const double one_at_a_time = covers_per_second(login, share, 1);
    const double six_at_once = covers_per_second(login, share, 6);
    const StalledRun stalled = stalled_server(login, share, env("LORVANE_SMB_CONF"));

    const auto ms = [](double s) { return s * 1000.0; };
    std::printf("share fetch of a %zu-byte metadata.db, median of %d\n", file_size, rounds);
    std::printf("  cold fetch (connect, login, read):  %8.1f ms\n", ms(cold));
    std::printf("  pooled fetch:                       %8.1f ms\n", ms(pooled));
    std::printf("  smbclient get, transfer (floor):    %8.1f ms\n", ms(floor));
    std::printf("  smbclient get, whole command:       %8.1f ms\n", ms(commands[commands.size() / 2]));
    std::printf("  pooled / floor:                     %8.2fx (goal 1.2x)\n", pooled / floor);
    std::printf("covers of %zu bytes from the share, %d of them\n", cover_size, cover_count);
    std::printf("  one at a time:                      %8.1f covers/s\n", one_at_a_time);
    std::printf("  six at once:                        %8.1f covers/s (%.2fx)\n", six_at_once,
                six_at_once / one_at_a_time);
    std::printf("one pooled connection's server stopped\n");
    std::printf("  fetch on another connection:        %8.1f ms\n", ms(stalled.healthy));
    std::printf("  the stalled fetch, until answered:  %8.1f ms (on a fresh connection)\n", ms(stalled.stalled));
    return 0;
}
