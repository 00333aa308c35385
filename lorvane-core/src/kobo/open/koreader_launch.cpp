#include "kobo/open/koreader_launch.h"

#include "kobo/shell_quote.h"

namespace lorvane {

std::string koreader_launch_command(std::string_view path)
{
    const std::string word = shell_word(path);
    // printf '%s' rather than echo: the device shell's echo reads backslashes.
    // The launcher's standard input is closed so it cannot eat the lines that
    // follow on the shell's input.
    return "K=/mnt/onboard/.adds/koreader/koreader.sh; [ -x \"$K\" ] || K=/mnt/onboard/koreader/koreader.sh; "
           "if [ ! -f "
           + word + " ]; then printf 'not found: %s\\n' " + word + "; false; else nohup \"$K\" " + word
           + " </dev/null >/tmp/koreader-open.log 2>&1 & sleep 1; ps | grep -E \"koreader|reader.lua\" | head -n 5; "
             "printf 'launched: %s\\n' "
           + word + "; fi";
}

} // namespace lorvane
