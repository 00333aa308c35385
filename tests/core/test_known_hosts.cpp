/*
 * Checks that the first host key seen for an address is remembered and that a different one is
 * refused later. verify_host_key looks the address up in a text file, appends a line with address,
 * algorithm and key when there is none, and otherwise compares; a refusal carries an error text
 * naming the file. The tests look at the file's content as well as the result, because a refusal
 * must not change it. They share one fixed path, which the fixture clears before each test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "kobo/ssh/known_hosts.h"
#include "util/paths.h"

using namespace lorvane;

namespace {

// A missing file reads as an empty string, so a comparison fails normally instead of throwing.
std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class KnownHosts : public ::testing::Test {
protected:
    // A key left by an earlier run would turn a first contact into a comparison. Removing a path
    // that does not exist is no error.
    void SetUp() override
    {
        file = temp_dir() / "known_hosts_test";
        std::filesystem::remove(file);
    }
    std::filesystem::path file;
};

TEST_F(KnownHosts, FirstKeyIsRememberedThenOnlyThatKeyPasses)
{
    EXPECT_TRUE(verify_host_key(file, "10.0.0.5", "ssh-ed25519", "AAAAkeyone"));
    EXPECT_TRUE(verify_host_key(file, "10.0.0.5", "ssh-ed25519", "AAAAkeyone"));
    // Another address is another device.
    EXPECT_TRUE(verify_host_key(file, "10.0.0.6", "ssh-rsa", "AAAAkeytwo"));
    const std::string remembered = "10.0.0.5 ssh-ed25519 AAAAkeyone\n10.0.0.6 ssh-rsa AAAAkeytwo\n";
    EXPECT_EQ(read_text(file), remembered);

    // The first pair changes the key under the same algorithm; the second offers the remembered
    // key under another algorithm. Both count as a changed device.
    for (const auto& [algorithm, key] : {std::pair{"ssh-ed25519", "AAAAother"}, std::pair{"ssh-rsa", "AAAAkeyone"}}) {
        auto changed = verify_host_key(file, "10.0.0.5", algorithm, key);
        ASSERT_FALSE(changed);
        EXPECT_NE(changed.error().find("differs"), std::string::npos) << changed.error();
        EXPECT_NE(changed.error().find(file.string()), std::string::npos) << changed.error();
    }
    EXPECT_EQ(read_text(file), remembered);
}

TEST_F(KnownHosts, AddressIsMatchedExactlyAndHandEditedLinesAreRead)
{
    {
        std::ofstream out(file);
        out << "# devices\n\n10.0.0.50 ssh-ed25519 AAAAfifty\n  10.0.0.5\tssh-ed25519   AAAAkeyone  comment"; // no final line feed
    }
    EXPECT_TRUE(verify_host_key(file, "10.0.0.5", "ssh-ed25519", "AAAAkeyone"));
    EXPECT_TRUE(verify_host_key(file, "10.0.0.7", "ssh-ed25519", "AAAAseven"));
    EXPECT_TRUE(read_text(file).ends_with("comment\n10.0.0.7 ssh-ed25519 AAAAseven\n")) << read_text(file);
}

TEST_F(KnownHosts, AnythingButARegularFileIsRefusedNamingItAndLeftAlone)
{
    const auto elsewhere = temp_dir() / "known_hosts_elsewhere";
    {
        std::ofstream out(elsewhere);
        out << "10.0.0.9 ssh-ed25519 AAAAnine\n";
    }
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* why;
    };
    const std::vector<Case> cases{
        // A link to /dev/null would read as empty and swallow every key.
        {"link to /dev/null", [&] { std::filesystem::create_symlink("/dev/null", file); }, "symbolic link"},
        // A link to another file would get the key appended there.
        {"link to a file", [&] { std::filesystem::create_symlink(elsewhere, file); }, "symbolic link"},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
        {"folder", [&] { std::filesystem::create_directories(file); }, "directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // This removes a link itself, not its target, so the file elsewhere survives from case to
        // case.
        std::filesystem::remove(file);
        c.make();
        for (const char* ip : {"10.0.0.5", "10.0.0.9"}) {
            auto refused = verify_host_key(file, ip, "ssh-ed25519", "AAAAkeyone");
            ASSERT_FALSE(refused);
            EXPECT_NE(refused.error().find(file.string()), std::string::npos) << refused.error();
            EXPECT_NE(refused.error().find(c.why), std::string::npos) << refused.error();
        }
    }
    std::filesystem::remove(file);
    EXPECT_EQ(read_text(elsewhere), "10.0.0.9 ssh-ed25519 AAAAnine\n");
    std::filesystem::remove(elsewhere);
}

TEST_F(KnownHosts, OversizeFileIsRefusedUnread)
{
    {
        std::ofstream out(file);
        // The key matches, so the size is the one reason left for the refusal.
        out << "10.0.0.5 ssh-ed25519 AAAAkeyone\n";
    }
    // Sparse: its size is refused before a byte is read.
    std::filesystem::resize_file(file, 300u << 20);
    auto refused = verify_host_key(file, "10.0.0.5", "ssh-ed25519", "AAAAkeyone");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find(file.string()), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("larger than 1 MiB"), std::string::npos) << refused.error();
    EXPECT_EQ(std::filesystem::file_size(file), 300u << 20);

    // At the limit it is still read.
    std::filesystem::resize_file(file, max_known_hosts_size);
    // Growing and shrinking the file kept its first line, so the key is found there with zero
    // bytes after it.
    EXPECT_TRUE(verify_host_key(file, "10.0.0.5", "ssh-ed25519", "AAAAkeyone"));
    std::filesystem::remove(file);
}

TEST_F(KnownHosts, FirstConnectionsFromThreadsAndProcessesAppendOneLine)
{
    // Two processes, each with several threads, all meeting the device first.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Runs after the fork in both processes, so 2 x 8 = 16 calls compete. The threads start this
    // late because a forked child keeps just the thread that called fork.
    auto race = [&] {
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] { (void)verify_host_key(file, "10.0.0.5", "ssh-ed25519", "AAAAkeyone"); });
        for (auto& thread : threads)
            thread.join();
    };
    race();
    // _exit ends the child at once, without exit handlers or a second flush of copied output
    // buffers. Otherwise it would go on through the rest of the test run.
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A single line means that lookup and append act as one step across threads and processes;
    // otherwise several callers could find no entry and each add one.
    EXPECT_EQ(read_text(file), "10.0.0.5 ssh-ed25519 AAAAkeyone\n");
}

} // namespace
