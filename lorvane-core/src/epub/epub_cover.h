#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/bytes.h"

namespace lorvane {

// The bytes of an EPUB file's cover entry, found through container.xml and
// the package document, or nothing. The bytes are not checked to be a picture.
std::optional<Bytes> epub_cover(const std::filesystem::path& epub);

// The archive entry an href of the package document names: joined to the
// package document's folder with "/", otherwise taken as written.
std::string package_entry_name(std::string_view package_path, std::string_view href);

} // namespace lorvane
