#pragma once

namespace lorvane {

// Registers the compiled-in resources (":/lorvane/appicon.ico",
// ":/lorvane/donatel.png", ":/lorvane/help.html").
//
// The resource data lives in the static library lorvane_resources. A linker
// only takes an object file out of a static library when something refers
// to it, so the program must call this once at the start of main(), before
// it sets the window icon; tests that read the resources do the same. Once
// linked in, the resource tree stays registered until the program ends.
// Calling it again is harmless.
void registerResources();

} // namespace lorvane
