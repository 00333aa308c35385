// Runs PCRE2 patterns over byte strings and hands back the captured groups as views. A pattern is
// compiled once into code that the RegexPattern object owns; first_match and for_each_match both
// go through match_at, which sets up fresh match data per attempt. When a budget is given, a
// callout charges it for each step, and the same budget can be passed on to further matches. The
// groups point into the searched text, so that text must outlive them. The code unit width has to
// be defined before pcre2.h is included, because it selects the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "epub/regex_pattern.h"

#include <memory>
#include <utility>

#include <pcre2.h>

namespace lorvane {

namespace {

struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

struct MatchContextFree {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

// Called before every pattern item; a negative answer abandons the match.
int take_budget_step(pcre2_callout_block*, void* budget)
{
    // PCRE2_ERROR_CALLOUT is negative, so pcre2_match gives up at once and returns it, and
    // match_at then reports no match.
    return static_cast<MatchBudget*>(budget)->take_step() ? 0 : PCRE2_ERROR_CALLOUT;
}

} // namespace

std::optional<RegexPattern> RegexPattern::compile(std::string_view pattern)
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    // Automatic callouts before every pattern item count the steps against a
    // budget; they change nothing in what matches.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_AUTO_CALLOUT,
                                     &error, &offset, nullptr);
    if (!code)
        return std::nullopt;
    return RegexPattern(code);
}

// The source is left with a null code, which its destructor can free harmlessly; it must not be
// matched with again.
RegexPattern::RegexPattern(RegexPattern&& other) noexcept
    : m_code(std::exchange(other.m_code, nullptr))
{
}

RegexPattern& RegexPattern::operator=(RegexPattern&& other) noexcept
{
    // Without this test a self-move would free the code and then keep the dangling pointer.
    if (this != &other) {
        pcre2_code_free(m_code);
        m_code = std::exchange(other.m_code, nullptr);
    }
    return *this;
}

RegexPattern::~RegexPattern()
{
    pcre2_code_free(m_code);
}

std::optional<RegexPattern::Groups> RegexPattern::match_at(std::string_view text, std::size_t offset,
                                                           MatchBudget* budget) const
{
    // Once a step has been refused, later matches on the same budget end here without setting up
    // the engine.
    if (budget && budget->exhausted())
        return std::nullopt;
    // Sized from the pattern, so there is one offset pair for the whole match and one for each
    // group.
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(m_code, nullptr));
    if (!data)
        return std::nullopt;
    std::unique_ptr<pcre2_match_context, MatchContextFree> context;
    if (budget) {
        context.reset(pcre2_match_context_create(nullptr));
        if (!context)
            return std::nullopt;
        pcre2_set_callout(context.get(), &take_budget_step, budget);
    }
    // The whole text goes in with a start offset instead of a shortened view, so offsets count
    // from the start of the text and anchors still see what stands before.
    const int rc = pcre2_match(m_code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), offset, 0, data.get(),
                               context.get());
    // No match, the match limit, an exhausted budget, and every other engine
    // error alike.
    if (rc <= 0)
        return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    const std::uint32_t pairs = pcre2_get_ovector_count(data.get());
    Groups groups;
    groups.reserve(pairs);
    for (std::uint32_t i = 0; i < pairs; ++i) {
        const PCRE2_SIZE begin = ovector[2 * i];
        const PCRE2_SIZE end = ovector[2 * i + 1];
        // An unset group still takes its place in the list, so group numbers stay equal to
        // indexes.
        if (begin == PCRE2_UNSET || end < begin)
            groups.emplace_back();
        else
            groups.push_back(text.substr(begin, end - begin));
    }
    return groups;
}

std::optional<RegexPattern::Groups> RegexPattern::first_match(std::string_view text, MatchBudget* budget) const
{
    return match_at(text, 0, budget);
}

void RegexPattern::for_each_match(std::string_view text, const std::function<void(const Groups&)>& visit,
                                  MatchBudget* budget) const
{
    std::size_t offset = 0;
    // The offset may equal the size, so an empty match at the very end is found too: in "ab" an
    // empty pattern matches at 0, 1 and 2, and offset 3 ends the loop.
    while (offset <= text.size()) {
        auto groups = match_at(text, offset, budget);
        if (!groups)
            return;
        visit(*groups);
        const std::size_t begin = static_cast<std::size_t>((*groups)[0].data() - text.data());
        const std::size_t end = begin + (*groups)[0].size();
        // An empty match would be found again at the same place: step past it.
        offset = end > begin ? end : end + 1;
    }
}

} // namespace lorvane
