#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "lorvane/result.h"

namespace lorvane {

// A line is under a hundred bytes for an ed25519 key and some 750 for a
// 4096-bit RSA one: this is room for thousands of devices.
inline constexpr std::uint64_t max_known_hosts_size = std::uint64_t{1} << 20;

// "kobo_known_hosts" in the core's data folder.
std::filesystem::path kobo_known_hosts_path();

// Compares a device's host key with the line remembered for the address in
// `file`: no line for the address, and the key is appended as
// "{ip} {algorithm} {base64}" (the file created when missing); a line with
// the same key, and it is accepted. A different key, or a file that cannot be
// read or written, is not a regular file (a symbolic link included) or is
// larger than max_known_hosts_size, gives the detail for the connection
// failure. Readers and appenders are serialised within the process (a mutex)
// and across processes (flock), and a line is appended with one write, so two
// first connections to one address leave one line.
Result<Unit, std::string> verify_host_key(const std::filesystem::path& file, std::string_view ip,
                                          std::string_view algorithm, std::string_view key_base64);

} // namespace lorvane
