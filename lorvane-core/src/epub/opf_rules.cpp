/*
 * Finds the package document's path in container XML, and the cover's href in a package document,
 * by matching patterns rather than parsing XML. The manifest map is built first, because
 * cover_href uses it to turn a cover id into an href. All matches draw on the caller's budget, so
 * the caller must check it for exhaustion before relying on a result.
 */
#include "epub/opf_rules.h"

#include "epub/regex_pattern.h"
#include "util/text.h"

namespace lorvane {

namespace {

std::optional<std::string> href_of(const ManifestMap& manifest, const std::string& id)
{
    auto found = manifest.find(id);
    if (found == manifest.end())
        return std::nullopt;
    return found->second;
}

void add_items(std::string_view opf, std::string_view pattern, int id_group, int href_group, ManifestMap& manifest,
               MatchBudget* budget)
{
    auto compiled = RegexPattern::compile(pattern);
    if (!compiled)
        return;
    compiled->for_each_match(
        opf,
        [&](const RegexPattern::Groups& groups) {
            // The group numbers say which capture is the id, as the two manifest patterns capture
            // in opposite order.
            manifest.emplace(std::string(groups[static_cast<std::size_t>(id_group)]),
                             std::string(groups[static_cast<std::size_t>(href_group)]));
        },
        budget);
}

} // namespace

std::optional<std::string> first_capture(std::string_view pattern, std::string_view text, MatchBudget* budget)
{
    auto compiled = RegexPattern::compile(pattern);
    if (!compiled)
        return std::nullopt;
    auto groups = compiled->first_match(text, budget);
    // Group 0 is the whole match, so a capture needs at least two groups.
    if (!groups || groups->size() < 2)
        return std::nullopt;
    return trim_unicode((*groups)[1]);
}

std::optional<std::string> package_path(std::string_view container_xml, MatchBudget* budget)
{
    auto compiled = RegexPattern::compile(opf_patterns::container_path);
    if (!compiled)
        return std::nullopt;
    auto groups = compiled->first_match(container_xml, budget);
    if (!groups || groups->size() < 2)
        return std::nullopt;
    // Unlike first_capture, this keeps surrounding whitespace.
    return std::string((*groups)[1]);
}

ManifestMap manifest_map(std::string_view opf, MatchBudget* budget)
{
    ManifestMap manifest;
    add_items(opf, opf_patterns::manifest_id_first, 1, 2, manifest, budget);
    add_items(opf, opf_patterns::manifest_href_first, 2, 1, manifest, budget);
    return manifest;
}

std::optional<std::string> cover_href(std::string_view opf, const ManifestMap& manifest, MatchBudget* budget)
{
    // A declared id decides the outcome: if the manifest lacks it, the result is nothing and later
    // rules are not tried.
    if (auto id = first_capture(opf_patterns::cover_meta, opf, budget))
        return href_of(manifest, *id);
    if (auto id = first_capture(opf_patterns::cover_property, opf, budget))
        return href_of(manifest, *id);
    for (const auto& [id, href] : manifest) {
        // The last resort ignores ASCII case, so an id "Cover-Img" or an href "images/COVER.jpg"
        // counts.
        if (ascii_lower(id).find("cover") != std::string::npos || ascii_lower(href).find("cover") != std::string::npos)
            return href;
    }
    return std::nullopt;
}

} // namespace lorvane
