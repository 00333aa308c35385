#pragma once

// True when one of the arguments after the program name is exactly
// "--selftest" (case-sensitive, nothing before or after it).
bool selftestRequested(int argc, const char* const argv[]);

// Asks the core for its version and prints the payload as compact JSON on
// standard output (0), or "version failed: " and the error on standard error
// (1). Needs no application object, no display and writes no file.
int runSelftest();
