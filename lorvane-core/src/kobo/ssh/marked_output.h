#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kobo/ssh/command_output.h"

namespace lorvane {

// The exit marker of one call: "KOBO_EXIT_{pid}_{call number}".
std::string exit_marker(std::uint64_t call_number);

// Takes the next call number from the process-wide counter (starts at 0).
std::uint64_t next_call_number();

// Every "\r\n" and then every remaining "\r" as "\n".
std::string normalize_line_ends(std::string_view text);

// The output before the first "{marker}:" followed by a 32-bit decimal exit
// status, trimmed, with that status; nothing while no such line has arrived.
std::optional<CommandOutput> parse_marked_output(std::string_view received, std::string_view marker);

// parse_marked_output of a text that only grows: searches from `scan_from`
// and moves it to where a marker line may still begin once more text has
// come, so each piece of a long reply is searched about once.
std::optional<CommandOutput> find_marked_output(std::string_view received, std::string_view marker,
                                                std::size_t& scan_from);

} // namespace lorvane
