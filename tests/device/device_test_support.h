#pragma once

#include <filesystem>
#include <string>

// The stand-in device as the rig describes it in the environment.
struct DeviceRig {
    std::string ip;
    std::string password;
    std::string key;
    std::string host_key_pub;
    std::string sshd_log;
    std::filesystem::path onboard;
};

// The rig's description; the test fails when it is not run by the rig.
DeviceRig device_rig();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

// The text single-quoted for a POSIX shell.
std::string quoted(const std::string& text);

// The file's text from `offset` on (for new lines of a log).
std::string read_from(const std::filesystem::path& path, std::size_t offset);
