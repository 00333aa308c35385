#include "epub/epub_cover.h"

#include "epub/opf_rules.h"
#include "epub/regex_pattern.h"
#include "epub/zip_entry.h"
#include "util/utf8.h"

namespace lorvane {

namespace {

std::optional<std::string> read_text_entry(const std::filesystem::path& epub, const std::string& name)
{
    auto bytes = read_zip_entry(epub, name);
    if (!bytes)
        return std::nullopt;
    return repair_utf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

} // namespace

std::string package_entry_name(std::string_view package_path, std::string_view href)
{
    const auto slash = package_path.rfind('/');
    if (slash == std::string_view::npos || slash == 0)
        return std::string(href);
    return std::string(package_path.substr(0, slash)) + "/" + std::string(href);
}

std::optional<Bytes> epub_cover(const std::filesystem::path& epub)
{
    // One budget for every match of the search: a document that makes the
    // patterns backtrack from every tag gives no cover instead of taking
    // minutes, and a search stopped half-way never picks from what it found.
    MatchBudget budget(cover_search_steps);
    auto container = read_text_entry(epub, "META-INF/container.xml");
    if (!container)
        return std::nullopt;
    auto package = package_path(*container, &budget);
    if (!package)
        return std::nullopt;
    auto opf = read_text_entry(epub, *package);
    if (!opf)
        return std::nullopt;
    const ManifestMap manifest = manifest_map(*opf, &budget);
    auto href = cover_href(*opf, manifest, &budget);
    if (!href || budget.exhausted())
        return std::nullopt;
    return read_zip_entry(epub, package_entry_name(*package, *href));
}

} // namespace lorvane
