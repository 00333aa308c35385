/*
 * Sends one library book to the device and opens it there. The book is read into memory first, so
 * a bad library entry fails before the device is contacted. Through the shell it then checks free
 * space, prepares the folder, uploads to a ".part" file and moves that into place. Only after a
 * confirmed move is the path added to the device index and KOReader launched.
 */
#include "kobo/sync/sync_to_kobo.h"

#include <algorithm>
#include <limits>

#include "kobo/book_text.h"
#include "kobo/device_book_path.h"
#include "kobo/device_index.h"
#include "kobo/open/open_on_kobo.h"
#include "kobo/shell_quote.h"
#include "kobo/sync/base64_chunks.h"
#include "kobo/sync/book_to_send.h"
#include "util/text.h"

namespace lorvane {

namespace {

constexpr std::uint64_t df_timeout_secs = 10;
constexpr std::uint64_t prepare_timeout_secs = 10;
// Far longer than the others because this call carries the whole book.
constexpr std::uint64_t upload_timeout_secs = 180;
constexpr std::int64_t free_space_margin = 1048576;

KoboOutcome failed(const SyncFailure& failure)
{
    return KoboFailed{failure.message(), 1};
}

std::vector<std::string> upload_commands(const Bytes& epub, const std::string& part, const std::string& target)
{
    const std::string quoted_part = shell_quote(part);
    std::vector<std::string> commands = base64_chunks(epub);
    // The heredoc feeds the chunks to base64 -d, which skips line feeds. The end marker contains
    // "_", a character outside the base64 alphabet, so no line of data can end the heredoc early.
    commands.insert(commands.begin(), "base64 -d > '" + quoted_part + "' <<'KOBO_EOF_DONE'");
    commands.push_back("KOBO_EOF_DONE");
    // $n counts the decoded bytes, so it is compared with the EPUB's size and not with the longer
    // base64 text. "moved:" is printed only if mv succeeded; a short file is deleted and the
    // command exits with 1.
    commands.push_back("n=$(wc -c < '" + quoted_part + "'); if [ \"$n\" -eq " + std::to_string(epub.size())
                       + " ]; then mv '" + quoted_part + "' '" + shell_quote(target)
                       + "' && echo \"moved:$n\"; else rm -f '" + quoted_part
                       + "'; echo \"size-mismatch:$n\"; exit 1; fi");
    return commands;
}

void add_to_device_index(const std::string& target)
{
    // An index that cannot be loaded counts as empty, and a path already listed is not added
    // twice.
    std::vector<std::string> paths = load_device_index().value_or(std::vector<std::string>{});
    if (std::find(paths.begin(), paths.end(), target) != paths.end())
        return;
    paths.push_back(target);
    save_device_index(paths);
}

} // namespace

bool df_leaves_room(const std::string& df_line, std::int64_t bytes)
{
    const auto fields = split_white_space(df_line);
    // The fourth field is the available space in KiB. A book of 5000000 bytes needs 6048576 with
    // the margin: 5906 KiB (6047744 bytes) is too little, 5907 KiB (6048768) is enough.
    const std::int64_t available_kib = fields.size() >= 4 ? parse_int64(fields[3]).value_or(0) : 0;
    // A book held in memory is far below the largest 64-bit value.
    const std::int64_t needed = bytes + free_space_margin;
    // Tested by division first, because the multiplication below would overflow for such a value;
    // that much space fits any book.
    if (available_kib > std::numeric_limits<std::int64_t>::max() / 1024)
        return true;
    return available_kib * 1024 >= needed;
}

Result<Unit, SyncFailure> send_epub_bytes(const DeviceShell& shell, const Bytes& epub, const std::string& target)
{
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash);
    const std::string part = target + ".part";

    // tail drops the header line of df, leaving the one line df_leaves_room can read.
    const CommandOutput df = shell({"df -k /mnt/onboard | tail -n 1"}, df_timeout_secs);
    if (df.code != 0)
        return fail(SyncFailure::of_command(df));
    if (!df_leaves_room(df.output, static_cast<std::int64_t>(epub.size())))
        return fail(SyncFailure{SyncFailure::Kind::StorageFull, {}});

    // A part file left by an earlier attempt is removed here. If mkdir or rm fails, neither word
    // is printed and the exit code carries the failure.
    const CommandOutput prepared =
        shell({"mkdir -p '" + shell_quote(folder) + "' && rm -f '" + shell_quote(part) + "' && if [ -f '"
               + shell_quote(target) + "' ]; then echo present; else echo absent; fi"},
              prepare_timeout_secs);
    if (prepared.code != 0)
        return fail(SyncFailure::of_command(prepared));
    // "absent" does not contain "present", so a plain search is enough. An existing book is left
    // untouched.
    if (prepared.output.find("present") != std::string::npos)
        return fail(SyncFailure{SyncFailure::Kind::AppearedSince, {}});

    const CommandOutput uploaded = shell(upload_commands(epub, part, target), upload_timeout_secs);
    if (uploaded.code != 0 || uploaded.output.find("moved:") == std::string::npos)
        return fail(SyncFailure::of_command(uploaded));
    return Unit{};
}

KoboOutcome sync_to_kobo_with(const DeviceShell& shell, const LibrarySource& source, std::int64_t book_id)
{
    auto book = read_book_to_send(source, book_id);
    if (!book)
        return failed(book.error());

    const std::string target = device_book_path(book->title, book->author_sort, std::string_view(book->author_name));
    if (auto sent = send_epub_bytes(shell, book->epub, target); !sent)
        return failed(sent.error());

    // Recorded before the launch, so a book that is in place stays in the index even when KOReader
    // fails to open it.
    add_to_device_index(target);
    return launch_koreader(shell, target, "Synced but failed to open on Kobo: ");
}

KoboOutcome sync_to_kobo(const KoboTarget& target, const LibrarySource& source, std::int64_t book_id)
{
    return sync_to_kobo_with(device_shell(target), source, book_id);
}

} // namespace lorvane
