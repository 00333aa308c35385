/*
 * Gives the device tests their rig settings from the environment, plus helpers for files and shell
 * quoting.
 */
#include "device_test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Throws when the variable is unset; one that is set but empty passes.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        throw std::runtime_error(std::string(name) + " is not set: run this test through tests/rigs/device_rig.sh");
    return value;
}

} // namespace

DeviceRig device_rig()
{
    // Filled by position, so the order must match the fields of DeviceRig; swapped strings would
    // still compile.
    return {env("LORVANE_DEVICE_IP"),       env("LORVANE_DEVICE_PASSWORD"), env("LORVANE_DEVICE_KEY"),
            env("LORVANE_DEVICE_HOST_KEY"), env("LORVANE_DEVICE_SSHD_LOG"), env("LORVANE_DEVICE_ONBOARD")};
}

// A file that cannot be opened reads as empty text.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// For example, it's becomes 'it'\''s'.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string read_from(const std::filesystem::path& path, std::size_t offset)
{
    const std::string text = read_file(path);
    // substr throws for an offset past the end, hence the test.
    return offset < text.size() ? text.substr(offset) : std::string();
}
