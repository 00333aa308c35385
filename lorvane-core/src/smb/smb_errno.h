#pragma once

#include <string>

namespace lorvane {

// The failure text of an errno reported by the share client: a detailed
// form, ": " and the system's message. The words are chosen so that
// classify_smb_error sorts them: a refused login or access reads
// "logon_failure/access_denied", a missing share, folder or file
// "object_name_not_found", a file held open elsewhere "sharing violation",
// and network failures keep their plain system text (retried, kind Other);
// a connection the server dropped reads "Connection reset".
std::string smb_errno_text(int error);

// The system's own untranslated description of an errno value.
std::string system_error_text(int error);

} // namespace lorvane
