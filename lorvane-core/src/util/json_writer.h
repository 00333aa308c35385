#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// Writes JSON text straight into a string, in exactly the form write_compact
// gives a Json value: compact, UTF-8 kept as it is, the same escapes and the
// same number forms. It skips building a Json value first, which for a list
// of thousands of rows costs more than reading the rows.
//
// The caller writes the members of each object in ascending byte order of
// their names, as every object the core writes has them.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : m_out(out) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The name of the next member; its value follows.
    JsonWriter& key(std::string_view name);

    void string(std::string_view text);
    void optional_string(const std::optional<std::string>& text); // null when absent
    void string_list(const std::vector<std::string>& texts);
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    void number(double value); // null when not finite
    void boolean(bool value);
    void null();

private:
    void separate();
    void escaped(std::string_view text);

    std::string& m_out;
    bool m_need_comma = false;
};

} // namespace lorvane
