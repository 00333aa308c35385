#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "kobo/ssh/deadline.h"
#include "lorvane/result.h"

namespace lorvane {

// How a child run through run_child ended.
struct ChildRun {
    enum class End { Exited, TimedOut, WaitFailed, TooMuchOutput };
    End end = End::Exited;
    int exit_code = 0;  // the exit status; -1 when a signal ended the child
    int wait_error = 0; // errno when the wait failed
    std::string standard_output;
    std::string standard_error;
};

// Starts `argv` (argv[0] looked up on PATH) with its standard streams on
// pipes and every other descriptor closed, writes `input` to its standard
// input and closes it (a child that stops reading is no fault), then
// collects its output until it exits, at most `wait_secs` after the input was
// closed. The run ends when the process exits, even if something it left
// behind still holds its pipes, and as soon as its standard output and error
// together hold more than `max_output` bytes (TooMuchOutput, with nothing
// kept). A child still running at the end is killed and reaped; no other
// child of the process is ever waited for. The error is the errno of a child
// that could not be started.
Result<ChildRun, int> run_child(const std::vector<std::string>& argv, std::string_view input, std::uint64_t wait_secs,
                                std::size_t max_output);

} // namespace lorvane
