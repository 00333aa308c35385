/*
 * Drives the library's C interface against the rig's device and compares the JSON envelopes it
 * returns. Requests go in as JSON text or a plain address, and each answer passes through one
 * helper that parses it and frees the string. The cases cover how a login is chosen and the life
 * of the stacking fix from missing to installed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "device_test_support.h"
#include "launcher_fixture.h"
#include "lorvane_ffi.h"
#include "util/paths.h"

using nlohmann::json;

namespace {

// Copies the text before freeing it and parses last, so a parse error cannot leak the string. A
// null answer becomes JSON null, which then fails the comparison.
json take_json(char* envelope)
{
    const std::string text = envelope ? envelope : "null";
    lorvane_free_string(envelope);
    return json::parse(text);
}

class DeviceBoundary : public ::testing::Test {
protected:
    void SetUp() override { rig = device_rig(); }

    json exec(json params) { return take_json(lorvane_kobo_exec(params.dump().c_str())); }

    DeviceRig rig;
};

TEST_F(DeviceBoundary, ExecAnswersTheCommandOrTheRejection)
{
    // The output comes back without its final line feed, unlike the stacking fix answers below,
    // which keep theirs.
    EXPECT_EQ(exec({{"ip", rig.ip}, {"password", rig.password}, {"cmd", "echo ok"}, {"timeout_secs", 6}}),
              (json{{"ok", {{"code", 0}, {"output", "ok"}}}}));
    // A rejected password still arrives under "ok", told apart by code 255 and its message.
    EXPECT_EQ(exec({{"ip", rig.ip}, {"password", "wrong"}, {"cmd", "echo ok"}, {"timeout_secs", 6}}),
              (json{{"ok",
                     {{"code", 255},
                      {"output", "SSH password rejected for 127.0.0.2 \u2014 check Settings \u2192 Kobo."}}}}));
    // A password wins over a key file; an empty one leaves the key file.
    EXPECT_EQ(exec({{"ip", rig.ip}, {"password", rig.password}, {"key_file", "/nonexistent"}, {"cmd", "echo a"}}),
              (json{{"ok", {{"code", 0}, {"output", "a"}}}}));
    EXPECT_EQ(exec({{"ip", rig.ip}, {"password", ""}, {"key_file", rig.key}, {"cmd", "echo b"}}),
              (json{{"ok", {{"code", 0}, {"output", "b"}}}}));
}

TEST_F(DeviceBoundary, WithoutPasswordOrKeyFileTheKeyUnderHomeIsUsed)
{
    const auto home = lorvane::temp_dir() / "home-with-key";
    std::filesystem::create_directories(home / ".ssh");
    std::filesystem::copy_file(rig.key, home / ".ssh" / "id_ed25519",
                               std::filesystem::copy_options::overwrite_existing);
    // HOME belongs to the whole process, so it is changed for this one call and put back before
    // the answer is checked.
    const std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.c_str(), 1);
    const json answer = exec({{"ip", rig.ip}, {"cmd", "echo default key"}});
    ::setenv("HOME", saved.c_str(), 1);
    EXPECT_EQ(answer, (json{{"ok", {{"code", 0}, {"output", "default key"}}}}));
}

TEST_F(DeviceBoundary, StackingFixStatusAndInstall)
{
    // Clears what an earlier run installed, then puts down an unpatched launcher, so that the
    // first status is "missing".
    std::filesystem::remove_all(rig.onboard / ".adds");
    write_file(launcher_path, launcher_fixture());

    const json before = take_json(lorvane_stacking_fix_status(rig.ip.c_str()));
    EXPECT_EQ(before["ok"]["code"], 0);
    EXPECT_EQ(before["ok"]["installed"], false);
    // Standard output first; ssh may add a note about the new host key after it.
    EXPECT_TRUE(before["ok"]["output"].get<std::string>().starts_with("missing\n")) << before;

    EXPECT_EQ(take_json(lorvane_install_stacking_fix(rig.ip.c_str())),
              (json{{"ok", {{"output", "ok\n"}, {"state", "installed"}}}}));
    EXPECT_EQ(take_json(lorvane_stacking_fix_status(rig.ip.c_str())),
              (json{{"ok", {{"code", 0}, {"installed", true}, {"output", "ok\n"}}}}));
    // A second install succeeds with the same output; only the state shows that nothing was left
    // to do.
    EXPECT_EQ(take_json(lorvane_install_stacking_fix(rig.ip.c_str())),
              (json{{"ok", {{"output", "ok\n"}, {"state", "already"}}}}));
}

} // namespace
