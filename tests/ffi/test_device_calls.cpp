/*
 * Tests how device parameters are read from JSON and how the device calls report their results.
 * The first group uses the parameter functions directly, with HOME and USERPROFILE set for each
 * case. The later ones go through the C functions, where a shell script named ssh is found first
 * on PATH and plays the device. The script and the tests share one folder: the tests steer it
 * through the files "state" and "fail-patch" and count its run files to see how many commands were
 * sent.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "ffi_test_support.h"
#include "kobo_params.h"
#include "lorvane_ffi.h"
#include "util/paths.h"

using namespace lorvane;
using namespace lorvane::ffi;
using nlohmann::json;

namespace {

// Sets an environment variable (or unsets it, for nothing) for one scope.
class EnvOverride {
public:
    // Keeps the pointer to the name, not a copy, so the name must outlive the object; the tests
    // pass string literals. An empty value sets the variable to empty, which is not the same as
    // unsetting it.
    EnvOverride(const char* name, std::optional<std::string> value)
        : m_name(name)
    {
        // The old value is copied before the change, because setenv and unsetenv may invalidate
        // the pointer from getenv.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Puts back the earlier state, including "not set". Overrides of the same variable must
    // therefore end in the reverse order of their creation.
    ~EnvOverride()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

KoboParams params_of(const std::string& text)
{
    auto params = read_kobo_params(text.c_str());
    EXPECT_TRUE(params) << text;
    // Falls back to default parameters, so that a failed read is reported above without
    // dereferencing an empty result.
    return params ? *params : KoboParams{};
}

TEST(KoboParams, TimeOutIsANonNegativeIntegerElseTen)
{
    // Zero is a valid time-out and does not turn into the default. The last case is the largest
    // unsigned 64-bit value and must come through unchanged.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {R"({})", 10},
        {R"({"timeout_secs":-1})", 10},
        {R"({"timeout_secs":2.5})", 10},
        {R"({"timeout_secs":"6"})", 10},
        {R"({"timeout_secs":null})", 10},
        {R"({"timeout_secs":0})", 0},
        {R"({"timeout_secs":6})", 6},
        {R"({"timeout_secs":18446744073709551615})", 18446744073709551615ull},
    };
    for (const auto& [text, timeout] : cases)
        EXPECT_EQ(params_of(text).timeout_secs, timeout) << text;
}

TEST(KoboParams, MembersOfAnotherTypeCountAsAbsent)
{
    const auto params = params_of(R"({"ip":5,"password":true,"key_file":[],"cmd":{},"title":1,"book_id":"5"})");
    EXPECT_EQ(params.ip, "");
    EXPECT_EQ(params.password, "");
    EXPECT_EQ(params.key_file, "");
    EXPECT_EQ(params.cmd, "");
    EXPECT_EQ(params.title, "");
    EXPECT_EQ(params.book_id, std::nullopt);

    // 5.0 is a floating-point number in JSON and is refused although it is whole.
    // 9223372036854775807 is the largest signed 64-bit value; one more gives no id instead of
    // wrapping to a negative one.
    const std::pair<const char*, std::optional<std::int64_t>> ids[] = {
        {R"({"book_id":5})", 5},
        {R"({"book_id":-3})", -3},
        {R"({"book_id":5.0})", std::nullopt},
        {R"({"book_id":9223372036854775807})", 9223372036854775807},
        {R"({"book_id":9223372036854775808})", std::nullopt},
    };
    for (const auto& [text, id] : ids)
        EXPECT_EQ(params_of(text).book_id, id) << text;
}

TEST(KoboParams, AddressMustHoldMoreThanBlanksAndIsKeptAsGiven)
{
    EXPECT_FALSE(check_device_address(params_of(R"({"cmd":"echo ok"})")));
    EXPECT_FALSE(check_device_address(params_of(R"({"ip":" \t "})")));
    EXPECT_FALSE(check_device_address(params_of(R"({"ip":5})")));
    const auto kept = params_of(R"({"ip":" 10.0.0.5 "})");
    EXPECT_TRUE(check_device_address(kept));
    // The blanks count only for the check; they are passed on to the target, not trimmed.
    EXPECT_EQ(kobo_target(kept).ip, " 10.0.0.5 ");
}

TEST(KoboParams, LoginChoice)
{
    // Fixes the home folder for the last case, which names neither a password nor a key and so
    // gets the default key path.
    EnvOverride home("HOME", "/home/reader");
    // Only an empty password gives way to the key file. A single blank is a password and is used
    // as it is.
    const std::pair<const char*, SshAuth> cases[] = {
        {R"({"password":"pw","key_file":"/k"})", SshPassword{"pw"}},
        {R"({"password":" ","key_file":"/k"})", SshPassword{" "}},
        {R"({"password":"","key_file":"/k"})", SshKeyFile{"/k"}},
        {R"({})", SshKeyFile{"/home/reader/.ssh/id_ed25519"}},
    };
    for (const auto& [text, auth] : cases) {
        const SshAuth chosen = choose_ssh_auth(params_of(text));
        // Stops the test when the kinds differ, since std::get below would throw on the wrong one.
        ASSERT_EQ(chosen.index(), auth.index()) << text;
        if (const auto* password = std::get_if<SshPassword>(&auth))
            EXPECT_EQ(std::get<SshPassword>(chosen).text, password->text) << text;
        else
            EXPECT_EQ(std::get<SshKeyFile>(chosen).path, std::get<SshKeyFile>(auth).path) << text;
    }
}

TEST(KoboParams, DefaultKeyFollowsHomeThenUserProfile)
{
    struct Case {
        std::optional<std::string> home, profile;
        std::string path;
    };
    // A trailing slash on HOME does not double in the path. With neither variable usable the path
    // is relative, as it is with an empty HOME.
    const Case cases[] = {
        {"/home/reader", "/profile", "/home/reader/.ssh/id_ed25519"},
        {"/home/reader/", std::nullopt, "/home/reader/.ssh/id_ed25519"},
        {"", "/profile", ".ssh/id_ed25519"}, // set but empty still wins
        {std::nullopt, "/profile", "/profile/.ssh/id_ed25519"},
        {"\xFF", "/profile", "/profile/.ssh/id_ed25519"}, // not Unicode: as if unset
        {std::nullopt, std::nullopt, ".ssh/id_ed25519"},
    };
    for (const auto& c : cases) {
        // Both overrides end with the loop pass, so no case sees the values of the one before it.
        EnvOverride home("HOME", c.home);
        EnvOverride profile("USERPROFILE", c.profile);
        EXPECT_EQ(default_ssh_key_path(), c.path) << c.home.value_or("(unset)");
    }
}

TEST(DeviceCalls, ParameterErrors)
{
    EXPECT_EQ(take_json(lorvane_kobo_exec(nullptr)), (json{{"error", "null string argument"}}));
    EXPECT_EQ(take_json(lorvane_kobo_exec(R"({"cmd":"echo ok"})")), (json{{"error", "missing ip"}}));
    EXPECT_EQ(take_json(lorvane_kobo_exec(R"({"ip":"   ","cmd":"echo ok"})")), (json{{"error", "missing ip"}}));
    // Only the start is compared; the words after it come from the JSON parser.
    EXPECT_TRUE(take_json(lorvane_kobo_exec("{")).at("error").get<std::string>().starts_with("bad config json: "));
    // These two take the address itself as text rather than a JSON configuration, so an empty or
    // blank one has its own message.
    for (auto* call : {lorvane_stacking_fix_status, lorvane_install_stacking_fix}) {
        EXPECT_EQ(take_json(call(nullptr)), (json{{"error", "null string argument"}}));
        EXPECT_EQ(take_json(call("")), (json{{"error", "not configured: Kobo IP"}}));
        EXPECT_EQ(take_json(call(" \t")), (json{{"error", "not configured: Kobo IP"}}));
    }
}

TEST(DeviceCalls, DeviceFailuresArePayloadsNotErrors)
{
    // A host name is refused as an address, but the refusal arrives under "ok" with code -1.
    // "error" is kept for calls whose parameters could not be used at all.
    EXPECT_EQ(take_json(lorvane_kobo_exec(R"({"ip":"kobo.local","cmd":"echo ok"})")),
              (json{{"ok", {{"code", -1}, {"output", "bad kobo ip: kobo.local"}}}}));
}

// An "ssh" on PATH that keeps each script it is given (run-1, run-2, ...) and
// answers by the script: the check prints what "state" holds, and the
// patch command fails when "fail-patch" exists.
class StackingFixCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = temp_dir() / "fake-ssh-calls";
        // The folder name is the same for each test, so run files and markers of an earlier test
        // must go first; runs() would count them.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "bin");
        const std::string d = dir.string();
        // The script saves its input as the next run file: with two present, n is 2 and it writes
        // run-3. It then looks for known text in what it saved. The check is tested first and
        // exits, so it only reads "state". A command containing "sync" sets "state" to ok, which
        // is how a later check comes to see the fix as installed.
        std::ofstream(dir / "bin" / "ssh") << "#!/bin/sh\n"
                                              "n=$(ls '"
                                           << d
                                           << "' | grep -c '^run-')\n"
                                              "script='"
                                           << d
                                           << "'/run-$((n + 1))\n"
                                              "cat > \"$script\"\n"
                                              "if grep -q 'echo ok || echo missing' \"$script\"; then cat '"
                                           << d
                                           << "/state'; exit 0; fi\n"
                                              "if grep -q KOBO_HO_EOF \"$script\" && [ -e '"
                                           << d
                                           << "/fail-patch' ]; then echo 'no space left' >&2; exit 1; fi\n"
                                              "if grep -q 'sync' \"$script\"; then echo ok > '"
                                           << d << "/state'; fi\nexit 0\n";
        // A file written by a stream is not executable, and without that permission it could not
        // be run as ssh.
        std::filesystem::permissions(dir / "bin" / "ssh", std::filesystem::perms::owner_all);
        std::ofstream(dir / "state") << "missing\n";
        // The script's folder comes first so that it hides a real ssh; the system folders stay
        // because the script itself needs ls, grep and cat.
        path = std::make_unique<EnvOverride>("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    }

    int runs() const
    {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            count += entry.path().filename().string().starts_with("run-");
        return count;
    }

    std::filesystem::path dir;
    // Held by pointer so that a test can end the override early and set another PATH.
    std::unique_ptr<EnvOverride> path;
};

TEST_F(StackingFixCalls, StatusReportsTheCheck)
{
    EXPECT_EQ(take_json(lorvane_stacking_fix_status("127.0.0.9")),
              (json{{"ok", {{"code", 0}, {"installed", false}, {"output", "missing\n"}}}}));
    std::ofstream(dir / "state") << "ok\n";
    EXPECT_EQ(take_json(lorvane_stacking_fix_status("127.0.0.9")),
              (json{{"ok", {{"code", 0}, {"installed", true}, {"output", "ok\n"}}}}));
    // ssh's own words on standard error are not the device's answer.
    std::ofstream(dir / "bin" / "ssh", std::ios::trunc)
        << "#!/bin/sh\necho 'ssh: Could not resolve hostname kobo-book.lan' >&2\nexit 255\n";
    // The host name contains the letters "ok", at the end of "book". The text is passed on as
    // output, but "installed" must stay false.
    EXPECT_EQ(
        take_json(lorvane_stacking_fix_status("127.0.0.9")),
        (json{{"ok",
               {{"code", 255}, {"installed", false}, {"output", "ssh: Could not resolve hostname kobo-book.lan\n"}}}}));
}

TEST_F(StackingFixCalls, InstallChecksInstallsAndVerifies)
{
    EXPECT_EQ(take_json(lorvane_install_stacking_fix("127.0.0.9")),
              (json{{"ok", {{"output", "ok\n"}, {"state", "installed"}}}}));
    EXPECT_EQ(runs(), 5); // check, three commands, check
    // Installed now: one check, nothing more.
    EXPECT_EQ(take_json(lorvane_install_stacking_fix("127.0.0.9")),
              (json{{"ok", {{"output", "ok\n"}, {"state", "already"}}}}));
    EXPECT_EQ(runs(), 6);
}

TEST_F(StackingFixCalls, FailedCommandStopsTheInstall)
{
    // The existence of this file makes the script fail the patch command. Its standard error
    // becomes the text of the error answer.
    std::ofstream(dir / "fail-patch") << "";
    EXPECT_EQ(take_json(lorvane_install_stacking_fix("127.0.0.9")),
              (json{{"error", "handoff install failed: no space left\n"}}));
    EXPECT_EQ(runs(), 3); // check, folder, patch; the launcher edit never ran
}

TEST_F(StackingFixCalls, VerifyThatStillSaysMissingFails)
{
    // The commands succeed but leave the device without the fix.
    std::ofstream(dir / "bin" / "ssh", std::ios::trunc) << "#!/bin/sh\ncat > /dev/null\necho missing\n";
    // Each command exits with 0 here, so only the check after the install can notice that nothing
    // has changed.
    EXPECT_EQ(take_json(lorvane_install_stacking_fix("127.0.0.9")),
              (json{{"error", "handoff verify failed: missing\n"}}));
}

TEST_F(StackingFixCalls, MissingSshIsReportedInThePayload)
{
    // The old override must end before the new one is made. With a plain assignment the new object
    // would set PATH first, and the destructor of the old one would then put the original PATH
    // back over it.
    path.reset();
    // This folder is not created, so the search for ssh finds nothing.
    path = std::make_unique<EnvOverride>("PATH", (dir / "empty").string());
    EXPECT_EQ(
        take_json(lorvane_stacking_fix_status("127.0.0.9")),
        (json{
            {"ok", {{"code", -1}, {"installed", false}, {"output", "ssh launch failed: No such file or directory"}}}}));
}

} // namespace
