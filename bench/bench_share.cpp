// A 20 MB metadata.db fetched from a local smbd: a cold fetch (connect,
// login and read on a new connection), a pooled fetch, and smbclient's
// "get" of the same file as the floor. Run it inside the share rig:
//
//   tests/rigs/smb_rig.sh <empty folder> build/bench/bench_share [rounds]
//
// Prints figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "smb/smb_client.h"
#include "smb/smb_read.h"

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

    const double cold = median_seconds(rounds, [&] {
        SmbState state(login);
        set_smb_credentials(state, login.user, login.pass, login.domain);
        if (!connect_share(state, share))
            return false;
        auto bytes = read_share_file(state, "metadata.db", file_size);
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

    const auto ms = [](double s) { return s * 1000.0; };
    std::printf("share fetch of a %zu-byte metadata.db, median of %d\n", file_size, rounds);
    std::printf("  cold fetch (connect, login, read):  %8.1f ms\n", ms(cold));
    std::printf("  pooled fetch:                       %8.1f ms\n", ms(pooled));
    std::printf("  smbclient get, transfer (floor):    %8.1f ms\n", ms(floor));
    std::printf("  smbclient get, whole command:       %8.1f ms\n", ms(commands[commands.size() / 2]));
    std::printf("  pooled / floor:                     %8.2fx (goal 1.2x)\n", pooled / floor);
    return 0;
}
