#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lorvane {

// What a device command printed and how it ended. Besides a real exit status
// of the device's shell, `code` carries -1 (the call failed before or while
// its commands were sent), 255 (the login was refused) and 124 (time-out).
struct CommandOutput {
    std::string output;
    std::int32_t code = 0;
    // The device shell's standard error (its start only), trimmed; kept
    // apart from `output` so that it never changes what a command printed.
    std::string error_output;

    friend bool operator==(const CommandOutput&, const CommandOutput&) = default;
};

// The most a device call collects of a reply (for the device shell, all its
// standard output, the marker line included). A real listing of some
// thousands of books is well under 1 MiB.
inline constexpr std::size_t max_device_reply_bytes = std::size_t{16} << 20;

// How much of the device's standard error a call keeps for its messages.
inline constexpr std::size_t max_device_error_bytes = std::size_t{64} << 10;

// The answer of a call whose reply went over max_device_reply_bytes.
CommandOutput device_reply_too_large();

} // namespace lorvane
