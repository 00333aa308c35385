#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// Writes JSON text in exactly the form write_compact gives a Json value:
// compact, UTF-8 kept as it is, the same escapes and the same number forms.
// It skips building a Json value first, which for a list of thousands of
// rows costs more than reading the rows, and it writes into memory from
// malloc, so the finished text can leave the core as a C string without
// being copied again.
//
// The caller writes the members of each object in ascending byte order of
// their names, as every object the core writes has them.
class JsonWriter {
public:
    JsonWriter() = default;
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void reserve(std::size_t size);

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

    std::string_view text() const { return {m_data, m_size}; }

    // The text as a NUL-terminated string for std::free; the writer is empty
    // afterwards. Escaping keeps NUL bytes out of the text.
    char* release_c_string();

private:
    void separate();
    void escaped(std::string_view text);
    void append(const char* bytes, std::size_t size);
    void append(std::string_view text) { append(text.data(), text.size()); }
    void append(char c);
    void grow(std::size_t needed);

    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    bool m_need_comma = false;
};

} // namespace lorvane
