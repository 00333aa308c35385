#pragma once

#include <string>

// A KOReader launcher in the form the stacking fix edits: it copies itself to
// /tmp and hands over to that copy, which notes each start in
// /tmp/koreader-started.log.
inline std::string launcher_fixture()
{
    return "#!/bin/sh\n"
           "export LC_ALL=\"en_US.UTF-8\"\n"
           "if [ \"$(dirname \"${0}\")\" != \"/tmp\" ]; then\n"
           "    cp -pf \"${0}\" /tmp/koreader.sh\n"
           "    chmod 777 /tmp/koreader.sh\n"
           "    exec \"/tmp/koreader.sh\" \"$@\"\n"
           "fi\n"
           "printf 'started %s\\n' \"${1}\" >> /tmp/koreader-started.log\n";
}

inline constexpr const char* launcher_path = "/mnt/onboard/.adds/koreader/koreader.sh";
inline constexpr const char* patch_path = "/mnt/onboard/.adds/koreader/patches/2-handoff.lua";
inline constexpr const char* backup_path = "/mnt/onboard/.adds/koreader/koreader.sh.orig-handoff";
