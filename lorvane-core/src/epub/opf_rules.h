#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// The patterns the EPUB reader matches against container.xml and the package
// document (OPF). They read the XML as text on purpose: attribute order and
// exact spelling decide what is found, as the reader's rules require.
namespace opf_patterns {
inline constexpr std::string_view container_path = R"re(full-path="([^"]+)")re";
inline constexpr std::string_view cover_meta = R"re(<meta[^>]*name="cover"[^>]*content="([^"]+)")re";
inline constexpr std::string_view cover_property = R"re(<item[^>]*id="([^"]+)"[^>]*properties="cover-image")re";
inline constexpr std::string_view manifest_id_first = R"re(<item[^>]*id="([^"]+)"[^>]*href="([^"]+)")re";
inline constexpr std::string_view manifest_href_first = R"re(<item[^>]*href="([^"]+)"[^>]*id="([^"]+)")re";
} // namespace opf_patterns

// Manifest item ids to hrefs, both as written. The first item with an id wins.
using ManifestMap = std::map<std::string, std::string>;

class MatchBudget;

// The steps all the pattern matches of one EPUB's cover search may take
// together. An ordinary package document takes about 5 steps per byte, so
// this allows documents of some megabytes (real ones are rarely above a
// hundred kilobytes) and ends a pathological one within half a second.
inline constexpr std::uint64_t cover_search_steps = 20'000'000;

// Each function below takes an optional budget shared with the others;
// a match stopped for want of steps counts as no match.

// Group 1 of the first match, trimmed of white space at both ends; nothing
// when the pattern does not match.
std::optional<std::string> first_capture(std::string_view pattern, std::string_view text,
                                         MatchBudget* budget = nullptr);

// The package path: group 1 of the first container-path match, untrimmed.
std::optional<std::string> package_path(std::string_view container_xml, MatchBudget* budget = nullptr);

// Items whose id stands before the href first, then those whose href stands first.
ManifestMap manifest_map(std::string_view opf, MatchBudget* budget = nullptr);

// The cover item's href: by the cover meta element, else by the item with
// properties="cover-image", else by the first entry whose id or href contains
// "cover" in any letter case. A rule that names an id decides, even when the
// map has no such id.
std::optional<std::string> cover_href(std::string_view opf, const ManifestMap& manifest, MatchBudget* budget = nullptr);

} // namespace lorvane
