/*
 * Finds one book on the device and starts KOReader on it, going from cheap steps to costly ones.
 * Once the probe is answered, the predicted path is tried, then a match over the stored index, or
 * over a listing when no index loads. No match, or an index that proves stale, leads to one more
 * listing and a second match whose answer is final. An ambiguous match ends the search at once.
 * Steps share one MatchContext, which each match refills with its own results.
 */
#include "kobo/open/open_on_kobo.h"

#include "kobo/book_text.h"
#include "kobo/device_book_path.h"
#include "kobo/device_index.h"
#include "kobo/device_listing.h"
#include "kobo/open/koreader_launch.h"
#include "kobo/resolve_kobo_book.h"
#include "kobo/shell_quote.h"
#include "util/text.h"

namespace lorvane {

namespace {

constexpr std::uint64_t probe_timeout_secs = 5;
constexpr std::uint64_t exists_timeout_secs = 6;
constexpr std::uint64_t launch_timeout_secs = 10;
constexpr std::int32_t refused_login_code = 255;
// Used when the probe ended with status 0 but printed no "ok", so that the failure never carries
// 0, which reads as success elsewhere.
constexpr std::int32_t probe_without_ok_code = 7;

// A failed probe answer, or nothing when the device is awake.
std::optional<KoboOutcome> probe(const DeviceShell& shell, const std::string& ip)
{
    const CommandOutput answer = shell({"echo ok"}, probe_timeout_secs);
    // The "ok" may stand anywhere in the output and in either case, so other text printed around
    // it does no harm.
    if (answer.code == 0 && ascii_lower(answer.output).find("ok") != std::string::npos)
        return std::nullopt;
    // A refused login means the device did answer, so its own text is passed on without the advice
    // to wake it.
    if (answer.code == refused_login_code)
        return KoboFailed{answer.output, refused_login_code};

    std::string message;
    if (trim_unicode(answer.output).empty())
        message = "Kobo is sleeping or unreachable at " + ip + " \u2014 press power button to wake, then try again.";
    else if (answer.output.find("sleeping") != std::string::npos)
        message = answer.output;
    else
        message = "Kobo is sleeping or unreachable at " + ip + " \u2014 press power button to wake.\n" + answer.output;
    return KoboFailed{std::move(message), answer.code == 0 ? probe_without_ok_code : answer.code};
}

// Compares the start of each output line, so text printed before the answer does not hide it. The
// exit code is not looked at: a call that failed or timed out without an "exists:" line counts as
// absent, and the caller goes on to the index.
bool exists_on_device(const DeviceShell& shell, const std::string& path)
{
    const std::string word = shell_word(path);
    const CommandOutput answer =
        shell({"if [ -f " + word + " ]; then printf 'exists:%s\\n' " + word + "; else echo missing; fi"},
              exists_timeout_secs);
    std::size_t start = 0;
    while (start < answer.output.size()) {
        if (answer.output.compare(start, 7, "exists:") == 0)
            return true;
        const auto end = answer.output.find('\n', start);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

// Must not be given a DeviceMatchFound: the second std::get would throw std::bad_variant_access.
// Callers handle a found path first, because it still has to be launched.
KoboOutcome to_outcome(DeviceMatch match)
{
    if (auto* ambiguous = std::get_if<DeviceMatchAmbiguous>(&match))
        return KoboAmbiguous{std::move(ambiguous->message)};
    auto& missing = std::get<DeviceMatchMissing>(match);
    return KoboMissing{std::move(missing.message), std::move(missing.predicted), missing.size_bytes};
}

// Kept apart from launch_outcome because the index path has to look at the raw output before it
// decides whether a failure is final.
CommandOutput run_launch(const DeviceShell& shell, const std::string& path)
{
    return shell({koreader_launch_command(path)}, launch_timeout_secs);
}

KoboOutcome launch_outcome(const std::string& path, const CommandOutput& launched, const std::string& failure_prefix)
{
    if (launched.code == 0)
        return KoboOpened{path, launched.output};
    return KoboFailed{failure_prefix + launched.output, launched.code};
}

} // namespace

KoboOutcome launch_koreader(const DeviceShell& shell, const std::string& path, const std::string& failure_prefix)
{
    return launch_outcome(path, run_launch(shell, path), failure_prefix);
}

KoboOutcome open_on_kobo_with(const DeviceShell& shell, const std::string& ip, const std::string& title,
                              const std::string& author, const std::optional<LibraryBook>& library_book)
{
    // Comes first so that a sleeping device is reported after the short probe, not after a longer
    // listing has run out.
    if (auto asleep = probe(shell, ip))
        return std::move(*asleep);

    MatchContext context;
    context.title = trim_unicode(title);
    context.author = trim_unicode(author);
    context.surname = author_surname(context.author);
    const std::string display = author_display_form(context.author);
    context.predicted = device_book_path(context.title, author_sort_form(context.author), std::string_view(display));

    const std::string failed_open = "Failed to open on Kobo: ";
    // A launch that fails here is the final answer; the index and the listing are only tried when
    // the predicted file was not seen.
    if (exists_on_device(shell, context.predicted))
        return launch_koreader(shell, context.predicted, failed_open);

    std::vector<std::string> device;
    const auto indexed = load_device_index();
    if (indexed) {
        device = *indexed;
    } else {
        auto listed = list_kobo_books(shell);
        if (!listed)
            return KoboFailed{listed.error().message, listed.error().code};
        if (listed->paths.empty())
            return KoboFailed{"No books found on Kobo (find returned empty) \u2014 is /mnt/onboard mounted?", 1};
        // An incomplete listing serves this call but is not saved, since later calls would take
        // the index for the whole device and miss books. The save must come before the paths are
        // moved away below.
        if (listed->complete)
            save_device_index(listed->paths);
        device = std::move(listed->paths);
    }

    // The first match's "missing" answer is never shown (the device is listed
    // again), so only the second reads the library for the EPUB size.
    auto match_in = [&](const std::vector<std::string>& list) {
        // The count goes into the "missing" message, so it has to follow the list that was really
        // searched.
        context.device_count = list.size();
        context.matches = match_device_books(list, context.title, context.author);
        return resolve_kobo_book(context);
    };

    DeviceMatch first = match_in(device);
    if (auto* found = std::get_if<DeviceMatchFound>(&first)) {
        const CommandOutput launched = run_launch(shell, found->path);
        // A path from the index whose file has gone since (moved or removed
        // on the device) only means the index is stale: list the device again.
        const bool stale = indexed && launched.code != 0 && launched.output.starts_with("not found: ");
        // Stale needs all three signs: for example status 1 with "not found: /mnt/onboard/a.epub"
        // from an index path lists the device again, while the same answer for a path listed just
        // now is returned as a failure.
        if (!stale)
            return launch_outcome(found->path, launched, failed_open);
    } else if (std::holds_alternative<DeviceMatchAmbiguous>(first)) {
        return to_outcome(std::move(first));
    }

    // Nothing matched, or the index was stale: list the device once more.
    auto fresh = list_kobo_books(shell);
    if (!fresh)
        return KoboFailed{fresh.error().message, fresh.error().code};
    // An empty second listing leaves the earlier list in place, so the second match then runs over
    // that one and the saved index stays as it was.
    if (!fresh->paths.empty()) {
        if (fresh->complete)
            save_device_index(fresh->paths);
        device = std::move(fresh->paths);
    }
    context.library_book = library_book;
    DeviceMatch second = match_in(device);
    // There is no stale check this time: a launch failure is returned, which bounds the call to
    // two matches.
    if (auto* found = std::get_if<DeviceMatchFound>(&second))
        return launch_koreader(shell, found->path, failed_open);
    return to_outcome(std::move(second));
}

KoboOutcome open_on_kobo(const KoboTarget& target, const std::string& title, const std::string& author,
                         const std::optional<LibraryBook>& library_book)
{
    return open_on_kobo_with(device_shell(target), target.ip, title, author, library_book);
}

} // namespace lorvane
