#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/library_source.h"
#include "smb/smb_login.h"
#include "util/bytes.h"

namespace lorvane {

// The largest cover.jpg read from a share, as for a picture inside an EPUB.
inline constexpr std::uint64_t max_cover_size = 48 * 1024 * 1024;

// The cover.jpg beside a book: a location ending in ".epub", ".kepub" or
// ".pdf" (any letter case) names a book file, whose folder is the text before
// its last "/"; any other location is the book folder itself.
std::string calibre_cover_path(std::string_view location);

// The read that fetches a share location's cover.jpg, or nothing when the
// location is not on the library's own server and share (names compared
// exactly) and so must not be read with the library's login.
std::optional<SmbFileRequest> share_cover_request(const SmbSource& source, std::string_view location);

// A share location's cover.jpg read through the pooled share reader; nothing
// on any failure. Only that one file is read, never a book file.
std::optional<Bytes> share_cover(const SmbSource& source, std::string_view location);

} // namespace lorvane
