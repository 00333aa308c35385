#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct pcre2_real_code_8 pcre2_code_8;

namespace lorvane {

// A compiled Perl-style pattern (PCRE2, bytes, case-sensitive). Matching
// steps through the text leftmost first; a match that runs into the engine's
// backtracking limit counts as no match.
class RegexPattern {
public:
    // The captured groups of one match, group 0 being the whole match; an
    // unset group is an empty text.
    using Groups = std::vector<std::string_view>;

    // Nothing when the pattern does not compile.
    static std::optional<RegexPattern> compile(std::string_view pattern);

    RegexPattern(RegexPattern&& other) noexcept;
    RegexPattern& operator=(RegexPattern&& other) noexcept;
    RegexPattern(const RegexPattern&) = delete;
    RegexPattern& operator=(const RegexPattern&) = delete;
    ~RegexPattern();

    // The groups of the first match in the text, or nothing.
    std::optional<Groups> first_match(std::string_view text) const;

    // Calls `visit` for each non-overlapping match from the start to the end.
    void for_each_match(std::string_view text, const std::function<void(const Groups&)>& visit) const;

private:
    explicit RegexPattern(pcre2_code_8* code)
        : m_code(code)
    {
    }
    std::optional<Groups> match_at(std::string_view text, std::size_t offset) const;

    pcre2_code_8* m_code = nullptr;
};

} // namespace lorvane
