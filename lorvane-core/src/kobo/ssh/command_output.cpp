/*
 * Words the answer for an oversized reply, where 16777216 >> 20 gives "16 MiB".
 */
#include "kobo/ssh/command_output.h"

namespace lorvane {

CommandOutput device_reply_too_large()
{
    return {"Kobo sent more than " + std::to_string(max_device_reply_bytes >> 20)
                + " MiB of output \u2014 stopped reading.",
            -1};
}

} // namespace lorvane
