/*
 * Turns a book's location on a share into the path of its folder's cover.jpg and reads that file
 * with the source's login.
 */
#include "covers/share_cover.h"

#include "db/records.h"
#include "smb/smb_read.h"
#include "util/text.h"

namespace lorvane {

namespace {

bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

std::string calibre_cover_path(std::string_view location)
{
    const std::string lower = ascii_lower(location);
    std::string_view folder = location;
    if (ends_with(lower, ".epub") || ends_with(lower, ".kepub") || ends_with(lower, ".pdf")) {
        const auto slash = location.rfind('/');
        if (slash != std::string_view::npos)
            folder = location.substr(0, slash);
    }
    return std::string(folder) + "/cover.jpg";
}

std::optional<SmbFileRequest> share_cover_request(const SmbSource& source, std::string_view location)
{
    auto cover = parse_smb_url(calibre_cover_path(location));
    if (!cover)
        return std::nullopt;
    // The login belongs to the source's host and share, so a location naming another one gets no
    // request.
    const SmbUrl book = parse_smb_url(location).value_or(SmbUrl{});
    if (book.host != source.host || book.share != source.share)
        return std::nullopt;
    SmbFileRequest request{clone_smb_login(source.login), source.share, cover->path};
    // Covers are pictures: no larger than any other file the core takes whole.
    request.max_bytes = max_cover_size;
    return request;
}

std::optional<Bytes> share_cover(const SmbSource& source, std::string_view location)
{
    auto request = share_cover_request(source, location);
    if (!request)
        return std::nullopt;
    auto read = smb_read_pooled(*request);
    if (!read || read->empty())
        return std::nullopt;
    return std::move(read).value();
}

} // namespace lorvane
