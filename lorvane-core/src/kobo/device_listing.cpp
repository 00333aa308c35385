/*
 * Asks the device for its books through a shell command and turns the printed text into paths. The
 * caller supplies the shell, so nothing here depends on how the device is reached. The exit status
 * and the output together decide whether the listing is accepted, and only then are its lines
 * parsed.
 */
#include "kobo/device_listing.h"

#include "util/text.h"

namespace lorvane {

namespace {

constexpr std::uint64_t listing_timeout_secs = 30;

} // namespace

std::vector<std::string> listing_paths(const std::string& output)
{
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start <= output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = trim_unicode(std::string_view(output).substr(start, end - start));
        // Messages mixed into the output, such as those beginning "find:", do not start with a
        // slash and are left out.
        if (!line.empty() && line.front() == '/')
            paths.push_back(std::move(line));
        start = end + 1;
    }
    return paths;
}

Result<DeviceListing, ListingFailure> list_kobo_books(const DeviceShell& shell)
{
    const CommandOutput listed = shell({"find /mnt/onboard -type f \\( -name \"*.kepub.epub\" -o -name \"*.epub\" \\) "
                                        "-not -path \"*/.kobo/*\" | sort"},
                                       listing_timeout_secs);
    // Both texts are required, since an error message may name the folder without any book being
    // listed.
    const bool printed_books =
        listed.output.find("/mnt/onboard/") != std::string::npos && listed.output.find(".epub") != std::string::npos;
    // Status 0 without books is no failure and gives an empty list.
    if (listed.code != 0 && !printed_books)
        return fail(ListingFailure{"Failed to list books on Kobo: " + listed.output, listed.code});
    return DeviceListing{listing_paths(listed.output), listed.code == 0};
}

} // namespace lorvane
