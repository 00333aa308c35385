#pragma once

#include <optional>
#include <string>

#include "kobo/device_shell.h"
#include "kobo/kobo_outcome.h"
#include "kobo/library_book.h"
#include "kobo/ssh/kobo_target.h"

namespace lorvane {

// Opens a book in KOReader on the device: a probe, the predicted path, then
// the index or a listing and the match, a second listing when nothing
// matched, and the launch. The library book only gives a "missing" answer
// the size of its EPUB. Blocking; every failure is an outcome.
KoboOutcome open_on_kobo(const KoboTarget& target, const std::string& title, const std::string& author,
                         const std::optional<LibraryBook>& library_book);

// The same over any device shell; `ip` is only used in messages.
KoboOutcome open_on_kobo_with(const DeviceShell& shell, const std::string& ip, const std::string& title,
                              const std::string& author, const std::optional<LibraryBook>& library_book);

// Starts KOReader on a device file: Opened, or Failed with `failure_prefix`
// and the launch output.
KoboOutcome launch_koreader(const DeviceShell& shell, const std::string& path, const std::string& failure_prefix);

} // namespace lorvane
