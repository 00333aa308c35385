// What a share fetch costs, through lorvane::smb_read_pooled only, against
// a local smbd:
// - covers: six fetches at once, as the store runs them, beside one at a
//   time, on loopback and through a relay that delays each direction by
//   4 ms (a NAS on Wi-Fi);
// - a fetch on a healthy connection while the server process of another
//   pooled connection is stopped (a NAS gone to sleep), beside the stalled
//   fetch's own answer;
// - the first fetch on an empty pool (a fresh connection and login);
// - a 400 MB metadata.db fetched pooled beside smbclient's "get" of it as
//   the floor, with this process's peak memory growth over the fetch;
// - the memory of one idle share worker process.
// Run it inside the share rig (the relay listens on 127.0.0.3:445 there):
//
//   tests/rigs/smb_rig.sh <empty folder> build/bench/bench_share [rounds]
//
// Prints figures beside their floors and goals (a failed measure prints
// negative); asserts nothing. The stalled case waits for the share client's
// own time-out (about 20 s).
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

#include "proc_memory.h"
#include "smb/smb_read.h"
#include "smb_status.h"
#include "tcp_delay_relay.h"
#include "worker_processes.h"

using namespace lorvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t db_size = 400 * 1000 * 1000;
// Each 400 MB round moves the whole file twice (pooled, smbclient): fewer
// rounds than the small cases.
constexpr int db_rounds = 5;
constexpr int cover_count = 120;
// Loopback passes take a tenth of a second each: several steady them.
constexpr int near_passes = 7;
// Through the relay a pass takes seconds and varies little.
constexpr int far_passes = 1;
constexpr std::size_t cover_size = 150 * 1000;
const std::string relay_host = "127.0.0.3";
constexpr auto relay_delay = std::chrono::milliseconds(4);

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds the work took, or -1 when it failed.
double seconds_of(const std::function<bool()>& work)
{
    const auto start = Clock::now();
    if (!work())
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median_seconds(int rounds, const std::function<bool(int)>& work)
{
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r)
        times.push_back(seconds_of([&] { return work(r); }));
    return median(times);
}

// Random-looking bytes that do not compress: one random MiB over and over.
void write_database(const fs::path& file)
{
    std::mt19937 random(7);
    std::vector<char> block(1 << 20);
    for (auto& b : block)
        b = static_cast<char>(random());
    std::ofstream out(file, std::ios::binary);
    for (std::size_t written = 0; written < db_size; written += block.size())
        out.write(block.data(), std::streamsize(std::min(block.size(), db_size - written)));
}

void write_covers(const fs::path& dir)
{
    for (int i = 0; i < cover_count; ++i) {
        std::vector<char> bytes(cover_size, static_cast<char>(i));
        fs::create_directories(dir / "covers" / std::to_string(i));
        std::ofstream(dir / "covers" / std::to_string(i) / "cover.jpg", std::ios::binary)
            .write(bytes.data(), std::streamsize(bytes.size()));
    }
}

// smbclient's own transfer time of metadata.db, from the rate it reports.
double smbclient_transfer(const std::string& conf, const std::string& service, const fs::path& auth_file)
{
    const std::string out = smbstatus::output_of("smbclient -s '" + conf + "' '" + service + "' -A '"
                                                 + auth_file.string() + "' -c 'get metadata.db /dev/null' 2>&1");
    // "getting file \metadata.db of size N as /dev/null (R KiloBytes/sec) ..."
    const auto rate = out.find('(');
    const double kib_per_second = rate == std::string::npos ? 0 : std::strtod(out.c_str() + rate + 1, nullptr);
    if (kib_per_second <= 0) {
        std::fprintf(stderr, "smbclient failed: %s\n", out.c_str());
        return -1;
    }
    return static_cast<double>(db_size) / 1024.0 / kib_per_second;
}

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

struct CoverRates {
    double one = -1;
    double six = -1;
};

// Both on pooled connections (six are opened by a first round), one at a
// time and six at once in turn so that both see the same load of the
// machine; the median of the passes.
CoverRates cover_rates(const SmbLogin& login, const std::string& share, int passes)
{
    if (covers_per_second(login, share, 6) < 0)
        return {};
    std::vector<double> ones;
    std::vector<double> sixes;
    for (int p = 0; p < passes; ++p) {
        ones.push_back(covers_per_second(login, share, 1));
        sixes.push_back(covers_per_second(login, share, 6));
    }
    return {median(ones), median(sixes)};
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

double ms(double seconds)
{
    return seconds * 1000.0;
}

// /proc's "kB" are KiB.
double mb_of_kb(long kb)
{
    return static_cast<double>(kb) * 1024.0 / 1e6;
}

void print_cover_rates(const CoverRates& rates)
{
    std::printf("  one at a time:                      %8.1f covers/s\n", rates.one);
    std::printf("  six at once:                        %8.1f covers/s (%.2fx)\n", rates.six, rates.six / rates.one);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::string host = env("LORVANE_SMB_HOST");
    const std::string share = env("LORVANE_SMB_SHARE");
    const std::string conf = env("LORVANE_SMB_CONF");
    const SmbLogin login{host, env("LORVANE_SMB_USER"), env("LORVANE_SMB_PASS"), ""};
    const fs::path dir = env("LORVANE_SMB_DIR");
    if (host.empty() || dir.empty()) {
        std::fprintf(stderr, "run inside tests/rigs/smb_rig.sh (see the top of %s)\n", __FILE__);
        return 2;
    }
    write_covers(dir);

    const CoverRates near = cover_rates(login, share, near_passes);
    CoverRates far;
    std::string relay_error;
    {
        const TcpDelayRelay relay(relay_host, host, 445, relay_delay);
        relay_error = relay.error();
        SmbLogin far_login = login;
        far_login.host = relay_host;
        if (relay_error.empty())
            far = cover_rates(far_login, share, far_passes);
    }

    // A key never used before has an empty pool: every round opens a fresh
    // connection and logs in.
    const double cold = median_seconds(rounds, [&](int r) {
        SmbLogin fresh = login;
        fresh.domain = "COLD" + std::to_string(r + 1);
        auto bytes = smb_read_pooled({fresh, share, "covers/0/cover.jpg"});
        return bytes && bytes->size() == cover_size;
    });

    write_database(dir / "metadata.db");
    {
        std::ofstream auth(dir / ".bench-auth");
        auth << "username = " << login.user << "\npassword = " << login.pass << "\n";
    }
    fs::permissions(dir / ".bench-auth", fs::perms::owner_read | fs::perms::owner_write);
    // The covers left idle connections under this key: every round reuses
    // one. Each round runs smbclient right after, under the same load.
    const long peak_before = procmem::peak_rss_kb();
    std::vector<double> pooled_times;
    std::vector<double> transfers;
    for (int r = 0; r < db_rounds; ++r) {
        pooled_times.push_back(seconds_of([&] {
            auto bytes = smb_read_pooled({login, share, "metadata.db"});
            return bytes && bytes->size() == db_size;
        }));
        transfers.push_back(smbclient_transfer(conf, "//" + host + "/" + share, dir / ".bench-auth"));
    }
    const long peak_after = procmem::peak_rss_kb();
    const double pooled = median(pooled_times);
    const double floor = median(transfers);
    fs::remove(dir / ".bench-auth");
    fs::remove(dir / "metadata.db");

    const std::vector<pid_t> workers = workerprocs::share_workers_of(getpid());
    long largest_worker_peak = -1;
    for (long pid : workers)
        largest_worker_peak =
            std::max(largest_worker_peak, procmem::kb_field("/proc/" + std::to_string(pid) + "/status", "VmHWM"));
    const long worker_pss =
        workers.empty() ? -1 : procmem::kb_field("/proc/" + std::to_string(workers.front()) + "/smaps_rollup", "Pss");

    const StalledRun stalled = stalled_server(login, share, conf);

    std::printf("covers of %zu bytes, %d of them, on loopback, median of %d passes (%u hardware threads; goal: six "
                "at once scales as far as they allow)\n",
                cover_size, cover_count, near_passes, std::thread::hardware_concurrency());
    print_cover_rates(near);
    std::printf("covers through a relay on %s delaying each direction %lld ms (goal: six at once >= 3x)\n",
                relay_host.c_str(), static_cast<long long>(relay_delay.count()));
    if (relay_error.empty())
        print_cover_rates(far);
    else
        std::printf("  no relay: %s\n", relay_error.c_str());
    std::printf("one pooled connection's server stopped\n");
    std::printf("  fetch on another connection:        %8.1f ms (goal well under 1000 ms)\n", ms(stalled.healthy));
    std::printf("  the stalled fetch, until answered:  %8.1f ms (on a fresh connection)\n", ms(stalled.stalled));
    std::printf("first fetch on an empty pool (fresh connection, login, one cover), median of %d\n", rounds);
    std::printf("  cold fetch:                         %8.1f ms\n", ms(cold));
    std::printf("a %zu-byte metadata.db, median of %d (each round moves the whole file)\n", db_size, db_rounds);
    std::printf("  pooled fetch:                       %8.1f ms\n", ms(pooled));
    std::printf("  smbclient get, transfer (floor):    %8.1f ms\n", ms(floor));
    std::printf("  pooled / floor:                     %8.2fx (goal <= 1.2x)\n", pooled / floor);
    std::printf("  peak RSS growth over the fetches:   %8.1f MB (the file is %.1f MB; goal: no second copy)\n",
                mb_of_kb(peak_after - peak_before), static_cast<double>(db_size) / 1e6);
    std::printf("idle share worker process\n");
    if (workers.empty()) {
        std::printf("  no worker process (client in-process)\n");
    } else {
        std::printf("  Pss of one (of %zu):                 %8.1f MB (goal under 10 MB)\n", workers.size(),
                    mb_of_kb(worker_pss));
        std::printf("  largest worker peak RSS:            %8.1f MB\n", mb_of_kb(largest_worker_peak));
    }
    return 0;
}
