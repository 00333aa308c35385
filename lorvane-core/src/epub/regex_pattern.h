#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct pcre2_real_code_8 pcre2_code_8;

namespace lorvane {

// The steps that several matches may take together. The engine's own limit
// holds for one start position only, so a text that makes every start
// position backtrack (thousands of unclosed tags) takes time that grows with
// the square of its length; a budget shared by all the matches of one task
// bounds the whole. A step is one pattern item tried at one place.
class MatchBudget {
public:
    explicit MatchBudget(std::uint64_t steps)
        : m_remaining(steps)
    {
    }
    // True once a match was stopped for want of steps.
    bool exhausted() const { return m_exhausted; }

    // Takes one step; false (and exhausted from then on) when none is left.
    bool take_step()
    {
        if (m_remaining == 0) {
            m_exhausted = true;
            return false;
        }
        --m_remaining;
        return true;
    }

private:
    std::uint64_t m_remaining;
    bool m_exhausted = false;
};

// A compiled Perl-style pattern (PCRE2, bytes, case-sensitive). Matching
// steps through the text leftmost first; a match that runs into the engine's
// backtracking limit, or out of the budget it is given, counts as no match.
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
    std::optional<Groups> first_match(std::string_view text, MatchBudget* budget = nullptr) const;

    // Calls `visit` for each non-overlapping match from the start to the end.
    void for_each_match(std::string_view text, const std::function<void(const Groups&)>& visit,
                        MatchBudget* budget = nullptr) const;

private:
    explicit RegexPattern(pcre2_code_8* code)
        : m_code(code)
    {
    }
    std::optional<Groups> match_at(std::string_view text, std::size_t offset, MatchBudget* budget) const;

    pcre2_code_8* m_code = nullptr;
};

} // namespace lorvane
