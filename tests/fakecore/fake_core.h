#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A stand-in for the core for GUI tests: exports the same lorvane_* functions,
// records every call, answers what the test scripts, and can hold a call open
// until the test releases it. Link it instead of lorvane_ffi.
namespace fakecore {

struct Call {
    std::string function;          // e.g. "lorvane_books"
    std::vector<std::string> args; // every argument as text ("<null>", "true", "187", ...)
};

// An envelope text, or nothing to return a null pointer.
using Answer = std::optional<std::string>;
using Handler = std::function<Answer(const Call&)>;
using BytesHandler = std::function<std::vector<std::uint8_t>(const Call&)>;

// Forgets every call, answer, hold and counter.
void reset();

// Every later call of `function` answers `envelope` (default: {"ok":[]}).
void setAnswer(const std::string& function, Answer envelope);
void setHandler(const std::string& function, Handler handler);
// Bytes for lorvane_cover (default: empty buffer).
void setCoverHandler(BytesHandler handler);

// Calls of `function` block, once recorded, until release(function).
void hold(const std::string& function);
void release(const std::string& function);

std::vector<Call> calls();
std::vector<Call> callsOf(const std::string& function);
// Calls of the function that are running right now (entered, not returned).
int running(const std::string& function);
// The most calls of the function that were running at the same moment.
int maxConcurrent(const std::string& function);

// Waits until `function` was called at least `count` times; false on time-out.
bool waitForCalls(const std::string& function, std::size_t count, int timeoutMs = 5000);

} // namespace fakecore
