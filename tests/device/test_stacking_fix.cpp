/*
 * Runs the launcher edit on a device over SSH and checks the files it leaves and how the launcher
 * then behaves. SetUp lays down a fresh launcher before each test, install() sends the commands
 * one after another, and the tests compare the results with expected text. Device commands and
 * local file calls work on the same files: a hand-off written by a remote launch is read back here
 * directly, so this has to run where both sides share one file system.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

#include "device_test_support.h"
#include "kobo/ssh/ssh_exec.h"
#include "kobo/ssh/stacking_fix.h"
#include "kobo/ssh/system_ssh.h"
#include "launcher_fixture.h"

using namespace lorvane;

namespace lorvane {
// GoogleTest finds this through argument-dependent lookup, which is why it sits in the namespace
// of the type and not in the anonymous one below.
void PrintTo(const CommandOutput& out, std::ostream* os)
{
    *os << "{code " << out.code << ", \"" << out.output << "\"}";
}
} // namespace lorvane

namespace {

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Compared byte for byte, including the leading line break. The book goes to a temporary file
// first and is then renamed, so that whoever reads the hand-off file meets a whole line or no
// file; the shell's process id in the name keeps two launches apart.
const std::string hand_off_block = "\n"
                                   "if pidof reader.lua >/dev/null 2>&1; then\n"
                                   "  if [ -n \"${1}\" ]; then\n"
                                   "    printf '%s\\n' \"${1}\" >\"/tmp/koreader-handoff.tmp.$$\"\n"
                                   "    mv -f \"/tmp/koreader-handoff.tmp.$$\" \"/tmp/koreader-handoff\"\n"
                                   "  fi\n"
                                   "  exit 0\n"
                                   "fi\n";

// A process named reader.lua, as KOReader's runs, for as long as it lives.
class RunningReader {
public:
    RunningReader()
    {
        // pidof goes by the program's name, so a copy of sleep under the name reader.lua is enough
        // to pass for the reader. The 60 seconds bound its life.
        std::filesystem::copy_file("/bin/sleep", "/tmp/reader.lua", std::filesystem::copy_options::overwrite_existing);
        char* argv[] = {const_cast<char*>("/tmp/reader.lua"), const_cast<char*>("60"), nullptr};
        EXPECT_EQ(::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv, nullptr), 0);
    }
    ~RunningReader()
    {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }

private:
    pid_t m_pid = -1;
};

class StackingFix : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig = device_rig();
        // Leftovers of an earlier test would spoil the checks that a file does not exist, so all
        // of them go before the launcher is written.
        std::filesystem::remove_all(rig.onboard / ".adds");
        for (const char* file : {"/tmp/koreader-handoff", "/tmp/koreader-started.log", "/tmp/koreader.sh"})
            std::filesystem::remove(file);
        write_file(launcher_path, launcher_fixture());
        std::filesystem::permissions(launcher_path, std::filesystem::perms::owner_all);
    }

    // The check's own output and code (ssh's notes on standard error apart).
    CommandOutput check() const
    {
        const auto run = run_system_ssh_captured(rig.ip, stacking_fix_check_command(), 6);
        return {run.standard_output, run.result.code};
    }

    void install() const
    {
        // ASSERT_EQ leaves only this helper at the first failing command; the calling test goes on
        // with its own checks.
        for (const auto& command : stacking_fix_install_commands())
            ASSERT_EQ(run_system_ssh(rig.ip, command, 10).code, 0) << command;
    }

    CommandOutput on_device(const std::string& command) const
    {
        return ssh_exec({rig.ip, SshKeyFile{rig.key}}, command, 10);
    }

    DeviceRig rig;
};

TEST_F(StackingFix, InstallEditsTheLauncherOnceAndWritesThePatch)
{
    // A missing edit is a regular answer with code 0, not a failed command.
    EXPECT_EQ(check(), (CommandOutput{"missing\n", 0}));
    install();
    EXPECT_EQ(check(), (CommandOutput{"ok\n", 0}));

    const std::string launcher = read_file(launcher_path);
    const std::string exec_line = "    exec \"/tmp/koreader.sh\" \"$@\"\n";
    // Searching for both texts joined proves that nothing stands between the block and the exec
    // line.
    EXPECT_NE(launcher.find(hand_off_block + exec_line), std::string::npos) << launcher;
    EXPECT_EQ(count_of(launcher, "pidof reader.lua"), 1u);
    EXPECT_EQ(read_file(backup_path), launcher_fixture());
    // The here-document adds one empty line after the patch text.
    EXPECT_EQ(read_file(patch_path), handoff_patch_lua() + "\n");
    EXPECT_TRUE(std::filesystem::status(launcher_path).permissions() != std::filesystem::perms::none);

    // Again: the launcher and its backup stay as they are, the patch is rewritten.
    write_file(patch_path, "-- old\n");
    install();
    EXPECT_EQ(read_file(launcher_path), launcher);
    // The backup still holds the unedited text after the second run. Had it been taken again from
    // the edited launcher, the original would be lost.
    EXPECT_EQ(read_file(backup_path), launcher_fixture());
    EXPECT_EQ(read_file(patch_path), handoff_patch_lua() + "\n");
    EXPECT_EQ(check(), (CommandOutput{"ok\n", 0}));
}

TEST_F(StackingFix, BlockGoesBeforeEveryHandOverLine)
{
    const std::string two_execs = "#!/bin/sh\n"
                                  "[ -n \"$X\" ] && exec \"/tmp/koreader.sh\" x\n"
                                  "echo between\n"
                                  "exec \"/tmp/koreader.sh\" \"$@\"\n";
    write_file(launcher_path, two_execs);
    install();
    const std::string launcher = read_file(launcher_path);
    // The block goes in front of the whole line, not between the condition and its exec, and once
    // per matching line, because the script can run past the first one when X is empty.
    EXPECT_EQ(launcher, "#!/bin/sh\n" + hand_off_block + "[ -n \"$X\" ] && exec \"/tmp/koreader.sh\" x\n"
                            + "echo between\n" + hand_off_block + "exec \"/tmp/koreader.sh\" \"$@\"\n");
}

TEST_F(StackingFix, LauncherWithoutHandOverStaysUnchanged)
{
    write_file(launcher_path, "#!/bin/sh\necho plain\n");
    install();
    EXPECT_EQ(read_file(launcher_path), "#!/bin/sh\necho plain\n");
    // install() has asserted code 0 for its commands, so a launcher with nothing to edit is no
    // error there; only the check tells that the edit is absent.
    EXPECT_EQ(check(), (CommandOutput{"missing\n", 0}));
}

TEST_F(StackingFix, SecondLaunchHandsTheBookOverWhileTheReaderRuns)
{
    install();
    // A book path with a quote, a dollar and a backquote.
    const std::string book = "/mnt/onboard/it's $HOME `id`.kepub.epub";
    {
        // The inner scope sets the reader's life. Its destructor waits for the process to end, so
        // the launch after the scope finds none.
        RunningReader reader;
        EXPECT_EQ(on_device(std::string(launcher_path) + " " + quoted(book) + "; echo status=$?"),
                  (CommandOutput{"status=0", 0}));
        EXPECT_EQ(read_file("/tmp/koreader-handoff"), book + "\n");
        // Removed so that the next launch, without a book, can be shown to write no file of its
        // own.
        std::filesystem::remove("/tmp/koreader-handoff");

        // Without a book it only ends.
        EXPECT_EQ(on_device(std::string(launcher_path) + "; echo status=$?"), (CommandOutput{"status=0", 0}));
        EXPECT_FALSE(std::filesystem::exists("/tmp/koreader-handoff"));
        // No start log means that the block's exit came before the exec line in both launches.
        EXPECT_FALSE(std::filesystem::exists("/tmp/koreader-started.log"));
    }
    // No reader running: the launcher starts as before.
    EXPECT_EQ(on_device(std::string(launcher_path) + " " + quoted(book)).code, 0);
    EXPECT_EQ(read_file("/tmp/koreader-started.log"), "started " + book + "\n");
    EXPECT_FALSE(std::filesystem::exists("/tmp/koreader-handoff"));
}

} // namespace
