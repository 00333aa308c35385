/*
 * Turns the reasons a send can stop into text for the user.
 */
#include "kobo/sync/sync_failure.h"

#include "util/text.h"

namespace lorvane {

SyncFailure SyncFailure::of_command(const CommandOutput& failed)
{
    // The line feed goes in only when both texts exist, so the message never starts or ends with
    // an empty line made here.
    if (failed.error_output.empty())
        return other(failed.output);
    if (failed.output.empty())
        return other(failed.error_output);
    return other(failed.output + "\n" + failed.error_output);
}

std::string SyncFailure::message() const
{
    switch (kind) {
    case Kind::NoEpub:
        return "No EPUB format in Calibre for this book \u2014 sync needs an EPUB.";
    case Kind::EmptyEpub:
        return "Calibre's EPUB file is empty \u2014 not syncing.";
    case Kind::StorageFull:
        return "Kobo storage is full \u2014 free space and try again.";
    case Kind::AppearedSince:
        return "The book appeared on the Kobo since \u2014 just tap Read on Kobo again.";
    // Leaves the switch for the detail text below; the cut there shortens the message, while
    // detail itself stays whole.
    case Kind::Other:
        break;
    }
    return "Sync failed: " + truncate_chars(detail, 300);
}

} // namespace lorvane
