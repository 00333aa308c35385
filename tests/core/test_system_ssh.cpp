#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "kobo/ssh/stacking_fix.h"
#include "kobo/ssh/system_ssh.h"
#include "util/paths.h"

using namespace lorvane;

namespace lorvane {
void PrintTo(const CommandOutput& out, std::ostream* os)
{
    *os << "{code " << out.code << ", \"" << out.output << "\"}";
}
} // namespace lorvane

namespace {

std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An "ssh" on PATH that writes down its arguments and standard input and then
// runs that input as a shell script, so each test's script says what it does.
class SystemSsh : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = temp_dir() / "fake-ssh";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "bin");
        write_tool("ssh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir / "args").string() + "'\ncat > '"
                              + (dir / "stdin").string() + "'\nexec /bin/sh '" + (dir / "stdin").string() + "'\n");
        saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        // The fake first; the system's tools for the scripts it runs.
        ::setenv("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", saved_path.c_str(), 1); }

    void write_tool(const std::string& name, const std::string& text)
    {
        std::ofstream(dir / "bin" / name) << text;
        std::filesystem::permissions(dir / "bin" / name, std::filesystem::perms::owner_all);
    }

    std::filesystem::path dir;
    std::string saved_path;
};

bool has_no_children()
{
    return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

TEST_F(SystemSsh, RunsSshWithItsOptionsAndTheScriptOnStandardInput)
{
    const auto run = run_system_ssh_captured("127.0.0.9", "echo out; echo err >&2; printf 'bad\\377'; exit 7", 6);
    EXPECT_EQ(read_text(dir / "args"), "-T\n-o\nConnectTimeout=6\n-o\nBatchMode=yes\n-o\n"
                                       "StrictHostKeyChecking=accept-new\nroot@127.0.0.9\n");
    EXPECT_EQ(read_text(dir / "stdin"), "echo out; echo err >&2; printf 'bad\\377'; exit 7\n");
    // Standard output, then standard error, untrimmed; invalid bytes replaced.
    EXPECT_EQ(run.result, (CommandOutput{"out\nbad\xEF\xBF\xBD"
                                         "err\n",
                                         7}));
    EXPECT_EQ(run.standard_output, "out\nbad\xEF\xBF\xBD");
    EXPECT_TRUE(has_no_children());
}

TEST_F(SystemSsh, MissingSshIsALaunchFailure)
{
    std::filesystem::remove(dir / "bin" / "ssh");
    ::setenv("PATH", (dir / "bin").c_str(), 1);
    EXPECT_EQ(run_system_ssh("127.0.0.9", "echo ok", 6),
              (CommandOutput{"ssh launch failed: No such file or directory", -1}));
}

TEST_F(SystemSsh, EndsWhenSshExitsEvenIfItsStreamsStayOpen)
{
    // A background process (like a shared master connection) keeps the
    // pipes open long after ssh itself has ended.
    const auto start = std::chrono::steady_clock::now();
    const auto out = run_system_ssh("127.0.0.9", "sleep 20 & echo done", 30);
    EXPECT_EQ(out, (CommandOutput{"done\n", 0}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(SystemSsh, SshThatOutlivesItsTimeOutIsKilledAndReaped)
{
    const auto start = std::chrono::steady_clock::now();
    const auto out = run_system_ssh("127.0.0.9", "echo partial; exec sleep 30", 1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(out, (CommandOutput{"(timed out)", 124}));
    EXPECT_GE(took, std::chrono::milliseconds(2900)); // the time-out plus 2 seconds
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_TRUE(has_no_children());
}

TEST_F(SystemSsh, SshThatIgnoresItsInputDoesNotKillTheCaller)
{
    // ssh gone before the script is written: the write meets a closed pipe.
    write_tool("ssh", "#!/bin/sh\nexec 0<&-\necho early\nexit 3\n");
    const auto out = run_system_ssh("127.0.0.9", std::string(1 << 20, '#'), 6);
    EXPECT_EQ(out, (CommandOutput{"early\n", 3}));
}

TEST_F(SystemSsh, OutputOverItsLimitStopsSsh)
{
    const std::string limit = std::to_string(max_device_reply_bytes);
    // Standard output and error count together; at the limit all arrives.
    const auto whole = run_system_ssh(
        "127.0.0.9", "head -c 1000 /dev/zero >&2; head -c $((" + limit + " - 1000)) /dev/zero | tr '\\0' a", 30);
    EXPECT_EQ(whole.code, 0);
    EXPECT_EQ(whole.output.size(), max_device_reply_bytes);
    // One byte more, or output without end, and ssh is stopped at once.
    for (const std::string& flood :
         {"head -c " + limit + " /dev/zero; echo; exec sleep 60", std::string("yes"), std::string("yes >&2")}) {
        EXPECT_EQ(run_system_ssh("127.0.0.9", flood, 60), device_reply_too_large()) << flood;
        EXPECT_TRUE(has_no_children());
    }
}

TEST(StackingFixCheck, OnlySshsOwnSuccessWithOkOnStandardOutputCounts)
{
    struct Case {
        SystemSshRun run;
        bool installed;
    };
    const Case cases[] = {
        {{{"ok\n", 0}, "ok\n"}, true},
        {{{"missing\n", 0}, "missing\n"}, false},
        {{{"ssh: Could not resolve hostname kobo-book.lan: Name or service not known\r\n", 255}, ""}, false},
        {{{"ok\n", 0}, ""}, false}, // "ok" on standard error only
        {{{"ok\n", 1}, "ok\n"}, false},
        {{{"(timed out)", 124}, ""}, false},
        {{{"ssh launch failed: No such file or directory", -1}, ""}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(output_contains_ok(c.run), c.installed) << c.run.result.output;
}

} // namespace
