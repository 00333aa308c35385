/*
 * Reads one named entry of a ZIP archive into memory through libzip. Control goes from the opened
 * file to the archive, then to the entry's index and metadata, and last to a stream read in
 * chunks. The metadata can rule an entry out before anything is decompressed, while the loop
 * counts what really arrives. Each handle has an owner that closes it, so a failing step can
 * simply return nothing.
 */
#include "epub/zip_entry.h"

#include <memory>
#include <new>

#include <zip.h>

namespace lorvane {

namespace {

struct ArchiveClose {
    // The archive is only read, so it is discarded, which closes it without writing anything back.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

struct EntryClose {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

} // namespace

std::optional<Bytes> read_zip_entry(const std::filesystem::path& archive_path, const std::string& name)
{
    // A FIFO named like a book would block the opening forever.
    auto file = open_regular_file(archive_path);
    if (!file)
        return std::nullopt;
    int error = 0;
    // On failure libzip does not take the descriptor over, so `file` must keep it until the check
    // below has passed.
    std::unique_ptr<zip_t, ArchiveClose> archive(zip_fdopen(file->fd(), 0, &error));
    if (!archive)
        return std::nullopt;
    file->release(); // the archive owns the descriptor now

    const zip_int64_t index = zip_name_locate(archive.get(), name.c_str(), 0);
    if (index < 0)
        return std::nullopt;
    const auto entry_index = static_cast<zip_uint64_t>(index);

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), entry_index, 0, &stat) != 0)
        return std::nullopt;
    // A stat field means something only when its bit in `valid` is set, hence the paired tests
    // here and below.
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        return std::nullopt;
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > max_zip_entry_size)
        return std::nullopt;

    // Declared after the archive, so it is destroyed first and the entry closes while its archive
    // is still open.
    std::unique_ptr<zip_file_t, EntryClose> entry(zip_fopen_index(archive.get(), entry_index, 0));
    if (!entry)
        return std::nullopt;

    Bytes bytes;
    try {
        if (stat.valid & ZIP_STAT_SIZE)
            bytes.reserve(static_cast<std::size_t>(stat.size));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        // libzip checks the CRC when the entry's end is reached and fails the read then.
        const zip_int64_t got = zip_fread(entry.get(), chunk, sizeof chunk);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        // The declared size may be absent or false, so the real bytes are counted before they are
        // added. An entry of exactly 48 MiB, or 768 full chunks, still passes.
        if (bytes.size() + static_cast<std::size_t>(got) > max_zip_entry_size)
            return std::nullopt;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

} // namespace lorvane
