#include "kobo/ssh/marked_output.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <unistd.h>

#include "util/text.h"

namespace lorvane {

namespace {

std::atomic<std::uint64_t> g_call_counter{0};

bool is_status_char(char c)
{
    return (c >= '0' && c <= '9') || c == '-';
}

// The run reads as a whole 32-bit signed decimal: an optional leading "-"
// and at least one digit, nothing else.
std::optional<std::int32_t> read_status(std::string_view run)
{
    std::int32_t value = 0;
    const char* end = run.data() + run.size();
    auto [stop, error] = std::from_chars(run.data(), end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

} // namespace

std::string exit_marker(std::uint64_t call_number)
{
    return "KOBO_EXIT_" + std::to_string(::getpid()) + "_" + std::to_string(call_number);
}

std::uint64_t next_call_number()
{
    return g_call_counter.fetch_add(1);
}

std::string normalize_line_ends(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::optional<CommandOutput> parse_marked_output(std::string_view received, std::string_view marker)
{
    std::size_t scan_from = 0;
    return find_marked_output(received, marker, scan_from);
}

// Line ends are made plain only in the output returned: the marker holds no
// "\r" or "\n" and a status run stops at either, so searching the text as
// received finds the same marker lines.
std::optional<CommandOutput> find_marked_output(std::string_view received, std::string_view marker,
                                                std::size_t& scan_from)
{
    const std::string needle = std::string(marker) + ":";
    for (auto at = received.find(needle, scan_from); at != std::string_view::npos; at = received.find(needle, at + 1)) {
        const std::size_t run_start = at + needle.size();
        std::size_t run_end = run_start;
        while (run_end < received.size() && is_status_char(received[run_end]))
            ++run_end;
        const std::string_view run = received.substr(run_start, run_end - run_start);
        if (auto status = read_status(run))
            return CommandOutput{trim_unicode(normalize_line_ends(received.substr(0, at))), *status};
        // A run cut by the end of the text so far may still become a status.
        if (run_end == received.size() && (run.empty() || run == "-")) {
            scan_from = at;
            return std::nullopt;
        }
    }
    // The text may end with the start of the needle.
    scan_from = std::max(scan_from, received.size() - std::min(received.size(), needle.size() - 1));
    return std::nullopt;
}

} // namespace lorvane
