/*
 * Builds the shell commands that check for and install a hand-off between two starts of KOReader.
 * The edited launcher, when it finds a reader running, writes the requested path to
 * /tmp/koreader-handoff and exits; the Lua patch inside that reader polls for the file and opens
 * the book. Both halves must agree on that path, and the check looks for both. Nothing here runs a
 * command: callers send the text and hand the check's run to output_contains_ok.
 */
#include "kobo/ssh/stacking_fix.h"

namespace lorvane {

namespace {

// Every line of a launcher that hands over to the copy in /tmp gets the
// hand-off block before it. The block goes through awk strings: \" is a
// double quote, \047 a single quote and \\n the two characters backslash, n.
const char* const launcher_edit =
    "grep -q koreader-handoff /mnt/onboard/.adds/koreader/koreader.sh || "
    "{ cp -p /mnt/onboard/.adds/koreader/koreader.sh /mnt/onboard/.adds/koreader/koreader.sh.orig-handoff "
    "2>/dev/null; "
    "awk 'index($0, \"exec \\\"/tmp/koreader.sh\\\"\") > 0 { "
    "print \"\"; "
    "print \"if pidof reader.lua >/dev/null 2>&1; then\"; "
    "print \"  if [ -n \\\"${1}\\\" ]; then\"; "
    "print \"    printf \\047%s\\\\n\\047 \\\"${1}\\\" >\\\"/tmp/koreader-handoff.tmp.$$\\\"\"; "
    "print \"    mv -f \\\"/tmp/koreader-handoff.tmp.$$\\\" \\\"/tmp/koreader-handoff\\\"\"; "
    "print \"  fi\"; "
    "print \"  exit 0\"; "
    "print \"fi\" "
    "} { print }' /mnt/onboard/.adds/koreader/koreader.sh > /tmp/koreader.sh.new && "
    "mv -f /tmp/koreader.sh.new /mnt/onboard/.adds/koreader/koreader.sh && "
    "chmod +x /mnt/onboard/.adds/koreader/koreader.sh; }; sync";

} // namespace

// In the Lua text, check() removes the hand-off file before it opens the book, so a failing open
// is not repeated every second. While neither a reader nor a file manager instance exists, the
// file stays for a later tick. tick() schedules the next tick before it calls check() through
// pcall, so an error in one check does not end the polling.
const std::string& handoff_patch_lua()
{
    static const std::string patch = R"lua(-- 2-handoff.lua — stacking fix drop-in, no source rebuild.
local lfs = require("libs/libkoreader-lfs")
local logger = require("logger")
local Handoff = { path = "/tmp/koreader-handoff", interval = 1.0, armed = false }
function Handoff:check()
    if lfs.attributes(self.path, "mode") ~= "file" then return end
    local f = io.open(self.path, "r")
    if not f then return end
    local target = f:read("*l")
    f:close()
    if not target or target == "" then os.remove(self.path) return end
    if lfs.attributes(target, "mode") ~= "file" then
        logger.warn("Handoff target missing:", target)
        os.remove(self.path)
        return
    end
    local ok_reader, ReaderUI = pcall(require, "apps/reader/readerui")
    if ok_reader and ReaderUI and ReaderUI.instance then
        logger.info("Handoff: switching to", target)
        os.remove(self.path)
        ReaderUI.instance:switchDocument(target)
        return
    end
    local ok_fm, FileManager = pcall(require, "apps/filemanager/filemanager")
    if ok_fm and FileManager and FileManager.instance then
        logger.info("Handoff from filemanager", target)
        os.remove(self.path)
        require("apps/filemanager/filemanagerutil").openFile(FileManager.instance, target)
    end
end
function Handoff:tick()
    if not self.armed then return end
    require("ui/uimanager"):scheduleIn(self.interval, function() self:tick() end)
    local ok, err = pcall(self.check, self)
    if not ok then logger.warn("Handoff:", err) end
end
function Handoff:start()
    if self.armed then return end
    self.armed = true
    require("ui/uimanager"):scheduleIn(self.interval, function() self:tick() end)
end
function Handoff:stop() self.armed = false end
pcall(Handoff.start, Handoff)
)lua";
    return patch;
}

std::string stacking_fix_check_command()
{
    // Either echo ends the line with status 0, so a missing half is told by the word alone and not
    // by the exit code.
    return "grep -q koreader-handoff /mnt/onboard/.adds/koreader/koreader.sh 2>/dev/null && test -f "
           "/mnt/onboard/.adds/koreader/patches/2-handoff.lua && echo ok || echo missing";
}

std::vector<std::string> stacking_fix_install_commands()
{
    // The quoted heredoc marker keeps the shell from expanding anything in the Lua text; no line
    // of the patch may equal that marker. The launcher edit comes after the patch step because its
    // hand-offs need the patch to pick them up.
    return {
        "mkdir -p /mnt/onboard/.adds/koreader/patches",
        "cat > /tmp/2-handoff.lua.tmp <<'KOBO_HO_EOF'\n" + handoff_patch_lua()
            + "\nKOBO_HO_EOF\nmv -f /tmp/2-handoff.lua.tmp /mnt/onboard/.adds/koreader/patches/2-handoff.lua",
        launcher_edit,
    };
}

bool output_contains_ok(const SystemSshRun& check)
{
    // The search finds "ok" anywhere, even inside "Broken pipe", so it must read standard output
    // without ssh's own messages.
    return check.result.code == 0 && check.standard_output.find("ok") != std::string::npos;
}

} // namespace lorvane
