#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "device_test_support.h"
#include "kobo/ssh/device_address.h"
#include "kobo/ssh/known_hosts.h"
#include "kobo/ssh/marked_output.h"
#include "kobo/ssh/shell_channel.h"
#include "kobo/ssh/ssh_connection.h"
#include "kobo/ssh/ssh_exec.h"

using namespace lorvane;

namespace lorvane {
void PrintTo(const CommandOutput& out, std::ostream* os)
{
    *os << "{code " << out.code << ", \"" << out.output << "\"";
    if (!out.error_output.empty())
        *os << ", standard error \"" << out.error_output << "\"";
    *os << "}";
}
} // namespace lorvane

namespace {

class DeviceShell : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig = device_rig();
        std::filesystem::remove(kobo_known_hosts_path());
    }

    KoboTarget by_password() const { return {rig.ip, SshPassword{rig.password}}; }

    // "ssh-ed25519 AAAA..." of a public key file, without its comment.
    static std::string key_line(const std::string& pub_file)
    {
        const std::string text = read_file(pub_file);
        const auto second_blank = text.find(' ', text.find(' ') + 1);
        return text.substr(0, second_blank);
    }

    DeviceRig rig;
};

std::size_t open_descriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// A listening socket on port 22 of a loopback address, or -1.
int listen_on_port_22(const char* ip)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(22);
    ::inet_pton(AF_INET, ip, &address.sin_addr);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 8) != 0) {
        if (listener >= 0)
            ::close(listener);
        return -1;
    }
    return listener;
}

TEST_F(DeviceShell, PasswordAndKeyLoginsRunTheCommandAndRememberTheHostKey)
{
    const std::size_t descriptors = open_descriptors();
    EXPECT_EQ(ssh_exec(by_password(), "echo ok", 6), (CommandOutput{"ok", 0}));
    EXPECT_EQ(ssh_exec({rig.ip, SshKeyFile{rig.key}}, "echo ok", 6), (CommandOutput{"ok", 0}));
    // Each call releases its connection.
    EXPECT_EQ(open_descriptors(), descriptors);

    // One line for the address, in the OpenSSH known-hosts form, kept as is.
    EXPECT_EQ(read_file(kobo_known_hosts_path()), rig.ip + " " + key_line(rig.host_key_pub) + "\n");
}

TEST_F(DeviceShell, AConnectionTheDeviceDroppedLeavesItsFreedNumberToItsNextOwner)
{
    const auto address = parse_device_address(rig.ip);
    ASSERT_TRUE(address);
    const auto deadline = deadline_after(std::chrono::steady_clock::now(), 60);
    auto connection = SshConnection::open(*address, rig.ip, deadline);
    ASSERT_TRUE(connection) << connection.error().output;
    ssh_session session = (*connection)->session();
    const int number = ssh_get_fd(session);
    ASSERT_TRUE((*connection)->log_in(SshPassword{rig.password}, rig.ip, deadline));
    {
        // The device ends its own session in the middle of the call.
        ShellChannel shell(**connection);
        ASSERT_TRUE(shell.start(deadline));
        ASSERT_EQ(shell.write_all("kill -9 $PPID\n", 30), ShellChannel::Write::Done);
        // libssh closes the socket itself once it reads the end of the connection.
        while (ssh_get_fd(session) != SSH_INVALID_SOCKET && millis_left(deadline) > 0)
            shell.read_until_marker("never printed", std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    }
    ASSERT_EQ(ssh_get_fd(session), SSH_INVALID_SOCKET);
    ASSERT_EQ(::fcntl(number, F_GETFD), -1);

    // Another thread opens a file and gets the freed number before the connection is released.
    const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    if (file != number) {
        ASSERT_EQ(::dup2(file, number), number);
        ::close(file);
    }
    connection->reset();
    EXPECT_NE(::fcntl(number, F_GETFD), -1) << "releasing the connection closed a descriptor it no longer owned";
    ::close(number);
}

TEST_F(DeviceShell, WrongPasswordIsRejectedWith255)
{
    const auto out = ssh_exec({rig.ip, SshPassword{"not the password"}}, "echo ok", 6);
    EXPECT_EQ(out, (CommandOutput{"SSH password rejected for 127.0.0.2 \u2014 check Settings \u2192 Kobo.", 255}));
}

TEST_F(DeviceShell, KeyFileThatIsMissingOrNoKeyFailsBeforeLogin)
{
    const auto missing = ssh_exec({rig.ip, SshKeyFile{"/nonexistent/id_ed25519"}}, "echo ok", 6);
    EXPECT_EQ(missing, (CommandOutput{"ssh key not found: /nonexistent/id_ed25519 (No such file or directory)", -1}));

    const auto not_a_key = rig.onboard / "not-a-key";
    write_file(not_a_key, "hello\n");
    const auto out = ssh_exec({rig.ip, SshKeyFile{not_a_key.string()}}, "echo ok", 6);
    EXPECT_EQ(out.code, -1);
    EXPECT_TRUE(out.output.starts_with("ssh key not found: " + not_a_key.string() + " (")) << out.output;

    // A FIFO in the key's place would block the opening forever: it is refused.
    const auto fifo = rig.onboard / "fifo_key";
    std::filesystem::remove(fifo); // left by an earlier repeat in this process
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ssh_exec({rig.ip, SshKeyFile{fifo.string()}}, "echo ok", 6),
              (CommandOutput{"ssh key not found: " + fifo.string() + " (not a regular file)", -1}));

    // A key that needs a passphrase cannot be used (and nothing asks for one).
    const auto encrypted = rig.onboard / "encrypted_key";
    std::filesystem::remove(encrypted);
    std::filesystem::remove(encrypted.string() + ".pub");
    ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N secret -f " + quoted(encrypted.string())).c_str()), 0);
    const auto locked = ssh_exec({rig.ip, SshKeyFile{encrypted.string()}}, "echo ok", 6);
    EXPECT_EQ(locked.code, -1);
    EXPECT_TRUE(locked.output.starts_with("ssh key not found: " + encrypted.string() + " (")) << locked.output;
}

TEST_F(DeviceShell, ChangedHostKeyIsRefusedBeforeAnyAuthentication)
{
    // Remember another key for the device's address.
    const std::string remembered = rig.ip + " " + key_line(rig.key + ".pub") + "\n";
    write_file(kobo_known_hosts_path(), remembered);
    const auto log_before = read_file(rig.sshd_log).size();

    const auto out = ssh_exec(by_password(), "echo ok", 6);
    EXPECT_EQ(out.code, -1);
    EXPECT_TRUE(out.output.starts_with("ssh connect failed: ")) << out.output;
    EXPECT_NE(out.output.find(kobo_known_hosts_path().string()), std::string::npos) << out.output;
    EXPECT_EQ(read_file(kobo_known_hosts_path()), remembered);

    // The device never saw a login attempt.
    const std::string log = read_from(rig.sshd_log, log_before);
    EXPECT_EQ(log.find("password"), std::string::npos) << log;
    EXPECT_EQ(log.find("Accepted"), std::string::npos) << log;
}

TEST_F(DeviceShell, KnownHostsLinkFailsTheConnectionBeforeAnyAuthentication)
{
    // Pointed at /dev/null, the file would accept every key and remember none.
    std::filesystem::create_directories(kobo_known_hosts_path().parent_path());
    std::filesystem::create_symlink("/dev/null", kobo_known_hosts_path());
    const auto log_before = read_file(rig.sshd_log).size();

    const auto out = ssh_exec(by_password(), "echo ok", 6);
    EXPECT_EQ(out, (CommandOutput{"ssh connect failed: cannot open the known hosts file "
                                      + kobo_known_hosts_path().string() + ": a symbolic link, not a regular file",
                                  -1}));
    EXPECT_EQ(read_from(rig.sshd_log, log_before).find("password"), std::string::npos);
    std::filesystem::remove(kobo_known_hosts_path());
}

TEST_F(DeviceShell, FirstConnectionsAtOnceRememberOneLine)
{
    std::vector<std::thread> callers;
    std::vector<CommandOutput> outputs(6);
    for (std::size_t i = 0; i < outputs.size(); ++i)
        callers.emplace_back([&, i] { outputs[i] = ssh_exec(by_password(), "echo " + std::to_string(i), 10); });
    for (auto& caller : callers)
        caller.join();
    for (std::size_t i = 0; i < outputs.size(); ++i)
        EXPECT_EQ(outputs[i], (CommandOutput{std::to_string(i), 0}));
    EXPECT_EQ(read_file(kobo_known_hosts_path()), rig.ip + " " + key_line(rig.host_key_pub) + "\n");
}

TEST_F(DeviceShell, ExitStatusOutputAndLineEnds)
{
    struct Case {
        std::vector<std::string> commands;
        CommandOutput expected;
    };
    const Case cases[] = {
        {{"printf 'one\\r\\ntwo\\rthree\\n'; (exit 3)"}, {"one\ntwo\nthree", 3}},
        // Standard error comes apart from the output.
        {{"echo only-on-stderr >&2; false"}, {"", 1, "only-on-stderr"}},
        // Also when the server finds both ready at once and sends the output,
        // marker line included, first: its session process is held while the
        // shell writes both.
        {{"(sleep 1; kill -CONT $PPID) & kill -STOP $PPID; echo held >&2; false"}, {"", 1, "held"}},
        {{"false", "echo second"}, {"second", 0}},
        {{}, {"", 0}},
        {{"cd /mnt", "X=kept", "echo $(pwd) $X"}, {"/mnt kept", 0}},
        // Ending the shell ends the call at once; later lines never run.
        {{"echo word; exit 3", "echo never"}, {"word", 3}},
        // Also while a long line is still being written to the ended shell.
        {{"echo word; exit 3", std::string(8 << 20, '#')}, {"word", 3}},
        // Output may come after the exit status: it is still part of the answer.
        {{"(sleep 0.3; echo late) & exit 3"}, {"late", 3}},
        // A child left behind that keeps the channel open does not hold the call.
        {{"sleep 60 & exit 4"}, {"", 4}},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run_ssh_session(SshPassword{rig.password}, rig.ip, c.commands, 20), c.expected)
            << (c.commands.empty() ? "(none)" : c.commands.front());
        // Far below the read deadline (30 s): nothing waited for a time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    }
}

TEST_F(DeviceShell, RepliesAreCollectedUpToTheirLimit)
{
    // The limit counts all that the shell printed, the marker line included.
    const std::size_t near_limit = max_device_reply_bytes - 64;
    const std::string over = std::to_string(max_device_reply_bytes + 1);
    // Output just below the limit arrives whole; over it, the call ends at
    // once, long before its time-out, whatever the device goes on sending.
    auto out = ssh_exec(by_password(), "head -c " + std::to_string(near_limit) + " /dev/zero | tr '\\0' a", 20);
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.output.size(), near_limit);
    for (const std::string& flood : {"head -c " + over + " /dev/zero | tr '\\0' a; sleep 60", std::string("yes")})
        EXPECT_EQ(ssh_exec(by_password(), flood, 60), device_reply_too_large()) << flood;

    // Standard error is kept only in part, and its flood is no failure.
    out = ssh_exec(by_password(), "yes err | head -c 50000000 >&2; echo done", 20);
    EXPECT_EQ(out.output, "done");
    EXPECT_EQ(out.code, 0);
    EXPECT_LE(out.error_output.size(), max_device_error_bytes);
    EXPECT_TRUE(out.error_output.starts_with("err\nerr\n"));
}

TEST_F(DeviceShell, OnlyTheMarkerWithDigitsEndsTheReading)
{
    // This process's next call gets the number after the one taken here.
    const std::string marker = exit_marker(next_call_number() + 1);
    const auto out = ssh_exec(by_password(), "echo '" + marker + ":abc'; echo after", 10);
    EXPECT_EQ(out, (CommandOutput{marker + ":abc\nafter", 0}));
}

TEST_F(DeviceShell, CharactersSplitAcrossMessagesStayWhole)
{
    // 200 kB of two-byte characters after one ASCII byte: the SSH messages
    // (32 kB at most) end in the middle of a character.
    const auto out =
        ssh_exec(by_password(), "awk 'BEGIN { printf \"x\"; for (i = 0; i < 100000; i++) printf \"\\303\\251\" }'", 20);
    std::string expected = "x";
    for (int i = 0; i < 100000; ++i)
        expected += "\xC3\xA9";
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.output.size(), expected.size());
    EXPECT_TRUE(out.output == expected) << "replacement characters: "
                                        << (out.output.find("\xEF\xBF\xBD") != std::string::npos);
}

TEST_F(DeviceShell, CommandTextReachesTheShellUnchanged)
{
    // A launcher in a folder whose name holds a quote, a dollar and a backquote.
    const auto folder = rig.onboard / "it's $HOME `id`";
    write_file(folder / "launch.sh", "#!/bin/sh\necho \"ran $1\"\n");
    std::filesystem::permissions(folder / "launch.sh", std::filesystem::perms::owner_all);
    const std::string launcher = "/mnt/onboard/it's $HOME `id`/launch.sh";
    const auto out = ssh_exec(by_password(), quoted(launcher) + " " + quoted("$x `y` 'z'"), 10);
    EXPECT_EQ(out, (CommandOutput{"ran $x `y` 'z'", 0}));
}

TEST_F(DeviceShell, CommandThatNeverEndsTimesOutWith124)
{
    // Time-out 0: the marker is awaited for 10 seconds after the writes.
    const auto start = std::chrono::steady_clock::now();
    const auto out = ssh_exec(by_password(), "echo started; sleep 30", 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(out, (CommandOutput{"started\n(timed out)", 124}));
    EXPECT_GE(took, std::chrono::seconds(9));
    EXPECT_LT(took, std::chrono::seconds(25));
}

TEST_F(DeviceShell, AddressesThatAreNotNumericAreRefusedUnsent)
{
    for (const std::string ip : {"kobo.local", "127.0.0.2:22", " 127.0.0.2", "::1", "[127.0.0.2]", ""}) {
        EXPECT_EQ(ssh_exec({ip, SshPassword{rig.password}}, "echo ok", 6), (CommandOutput{"bad kobo ip: " + ip, -1}));
    }
    EXPECT_FALSE(std::filesystem::exists(kobo_known_hosts_path()));
}

TEST_F(DeviceShell, NothingListeningFailsAtOnce)
{
    const auto out = ssh_exec({"127.0.0.3", SshPassword{rig.password}}, "echo ok", 6);
    EXPECT_EQ(out, (CommandOutput{"ssh connect failed: Connection refused", -1}));
}

TEST_F(DeviceShell, SilentListenerTimesOutTheConnection)
{
    // A listener that takes connections and never says a word.
    const int listener = listen_on_port_22("127.0.0.4");
    ASSERT_GE(listener, 0);

    const auto start = std::chrono::steady_clock::now();
    const auto out = ssh_exec({"127.0.0.4", SshPassword{rig.password}}, "echo ok", 0);
    const auto took = std::chrono::steady_clock::now() - start;
    ::close(listener);
    EXPECT_EQ(out, (CommandOutput{"ssh connect timed out", -1}));
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_LT(took, std::chrono::seconds(15));
}

TEST_F(DeviceShell, KeyExchangeCutShortAfterTheGreetingIsNamed)
{
    // A peer that greets, sends a key-exchange offer that stops after its
    // cookie (a whole packet, but none of the algorithm lists), then says
    // nothing more.
    const int listener = listen_on_port_22("127.0.0.5");
    ASSERT_GE(listener, 0);
    std::thread peer([listener] {
        const int connection = ::accept(listener, nullptr, nullptr);
        // Length 28, padding 10, message 20 (key exchange offer), a 16-byte cookie.
        std::string hello = "SSH-2.0-OpenSSH_9.2\r\n";
        hello += std::string("\0\0\0\x1c\x0a\x14", 6) + std::string(16, 'c') + std::string(10, '\0');
        (void)::write(connection, hello.data(), hello.size());
        char drain[4096];
        while (::read(connection, drain, sizeof drain) > 0) { // until the client hangs up
        }
        ::close(connection);
    });
    const auto out = ssh_exec({"127.0.0.5", SshPassword{rig.password}}, "echo ok", 0);
    peer.join();
    ::close(listener);
    EXPECT_EQ(out, (CommandOutput{"ssh connect failed: the key exchange the device sent after its SSH greeting "
                                  "could not be read",
                                  -1}));
}

} // namespace
