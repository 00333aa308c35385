#pragma once

#include <cstdint>
#include <string>

namespace lorvane {

// What a device command printed and how it ended. Besides a real exit status
// of the device's shell, `code` carries -1 (the call failed before or while
// its commands were sent), 255 (the login was refused) and 124 (time-out).
struct CommandOutput {
    std::string output;
    std::int32_t code = 0;

    friend bool operator==(const CommandOutput&, const CommandOutput&) = default;
};

} // namespace lorvane
