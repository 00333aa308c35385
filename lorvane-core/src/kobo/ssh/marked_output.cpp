#include "kobo/ssh/marked_output.h"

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
    const std::string text = normalize_line_ends(received);
    const std::string needle = std::string(marker) + ":";
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        const std::size_t run_start = at + needle.size();
        std::size_t run_end = run_start;
        while (run_end < text.size() && is_status_char(text[run_end]))
            ++run_end;
        if (auto status = read_status(std::string_view(text).substr(run_start, run_end - run_start)))
            return CommandOutput{trim_unicode(std::string_view(text).substr(0, at)), *status};
    }
    return std::nullopt;
}

} // namespace lorvane
