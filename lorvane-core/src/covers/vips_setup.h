#pragma once

namespace lorvane {

// Starts the image library once per process, whichever thread asks first,
// and sets it up for the cover scaler: no operation cache (it would keep
// references to callers' buffers), one worker per pipeline, and decoders the
// library marks untrusted refused. False when it cannot be started.
bool ensure_vips();

} // namespace lorvane
