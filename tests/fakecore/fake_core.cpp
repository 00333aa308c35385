/*
 * Exported calls that return text turn their arguments into strings, pass through an Entry that
 * logs them and may block, and then copy out the scripted answer. One State object behind one
 * mutex holds the log, scripts, holds and counters, and one condition variable wakes both held
 * calls and waiting tests. Handlers run without the mutex, so they may block or use the control
 * functions themselves. Results come from malloc and go back through the two free functions.
 */
#include "fake_core.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "lorvane_ffi.h"

namespace fakecore {

namespace {

struct State {
    std::mutex mutex;
    // Signalled when a call enters or ends and on release and reset. Waiters have different
    // conditions, so notify_all is needed and each waiter checks its own again.
    std::condition_variable changed;
    std::vector<Call> calls;
    std::map<std::string, Handler> handlers;
    BytesHandler coverHandler;
    std::set<std::string> held;
    std::map<std::string, int> running;
    std::map<std::string, int> maxRunning;
};

State& state()
{
    // Built on first use, which C++ makes thread-safe, so calls from several threads share one
    // object.
    static State s;
    return s;
}

std::string text(const char* arg)
{
    // A std::string cannot be built from a null pointer, so null gets a visible marker in the log.
    return arg ? std::string(arg) : std::string("<null>");
}

std::string flag(bool value)
{
    return value ? "true" : "false";
}

char* duplicate(const Answer& answer)
{
    if (!answer)
        return nullptr;
    // The extra byte takes the terminating zero. malloc is required because lorvane_free_string
    // releases with free.
    char* out = static_cast<char*>(std::malloc(answer->size() + 1));
    std::memcpy(out, answer->c_str(), answer->size() + 1);
    return out;
}

// Records the call, waits while the function is held, and marks it running
// for the lifetime of the object.
class Entry {
public:
    explicit Entry(Call call)
        : m_function(call.function)
    {
        State& s = state();
        std::unique_lock lock(s.mutex);
        // Kept before the move on the next line empties the parameter; answer() later hands this
        // copy to the handler.
        m_call = call;
        s.calls.push_back(std::move(call));
        // Counted before the wait, so held calls are running calls: two calls held together give
        // running 2 and a maximum of at least 2.
        const int now = ++s.running[m_function];
        if (now > s.maxRunning[m_function])
            s.maxRunning[m_function] = now;
        s.changed.notify_all();
        // Waiting gives up the mutex, which lets release() and further calls in while this one is
        // blocked.
        s.changed.wait(lock, [&] { return !s.held.count(m_function); });
    }
    ~Entry()
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        --s.running[m_function];
        s.changed.notify_all();
    }
    Answer answer() const
    {
        // The handler is copied under the lock and called after it. Called inside, a handler that
        // used setHandler() or calls() would lock the same mutex twice.
        Handler handler;
        {
            State& s = state();
            std::lock_guard lock(s.mutex);
            auto it = s.handlers.find(m_function);
            if (it != s.handlers.end())
                handler = it->second;
        }
        return handler ? handler(m_call) : Answer(R"({"ok":[]})");
    }

private:
    std::string m_function;
    Call m_call;
};

char* answerCall(Call call)
{
    Entry entry(std::move(call));
    // The copy is made while entry still lives, so the call counts as running until its answer is
    // ready.
    return duplicate(entry.answer());
}

} // namespace

void reset()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.calls.clear();
    s.handlers.clear();
    s.coverHandler = nullptr;
    s.held.clear();
    // The running counters stay, because calls still in progress subtract themselves when they end
    // and would otherwise go below zero. Held calls wake here and, with the handlers gone, give
    // the default answer.
    s.maxRunning.clear();
    s.changed.notify_all();
}

void setAnswer(const std::string& function, Answer envelope)
{
    setHandler(function, [envelope](const Call&) { return envelope; });
}

void setHandler(const std::string& function, Handler handler)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.handlers[function] = std::move(handler);
}

void setCoverHandler(BytesHandler handler)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.coverHandler = std::move(handler);
}

void hold(const std::string& function)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Only calls that have not yet passed the wait in Entry are stopped; one already in its
    // handler goes on.
    s.held.insert(function);
}

void release(const std::string& function)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.held.erase(function);
    s.changed.notify_all();
}

std::vector<Call> calls()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Returns a copy, so a test can walk through it while other threads add calls.
    return s.calls;
}

std::vector<Call> callsOf(const std::string& function)
{
    std::vector<Call> out;
    for (auto& call : calls()) {
        if (call.function == function)
            out.push_back(std::move(call));
    }
    return out;
}

int running(const std::string& function)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // A name that was never called gets a new entry of 0.
    return s.running[function];
}

int maxConcurrent(const std::string& function)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.maxRunning[function];
}

bool waitForCalls(const std::string& function, std::size_t count, int timeoutMs)
{
    State& s = state();
    std::unique_lock lock(s.mutex);
    // The condition is tested before any waiting, and it counts from the last reset: with one call
    // already logged, a count of 2 needs one more. Held calls count too, as they are logged before
    // they block.
    return s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        std::size_t seen = 0;
        for (const auto& call : s.calls)
            seen += call.function == function;
        return seen >= count;
    });
}

} // namespace fakecore

using fakecore::answerCall;
using fakecore::flag;
using fakecore::text;

extern "C" {

char* lorvane_version(void)
{
    return answerCall({"lorvane_version", {}});
}

char* lorvane_books(const char* source_json, const char* filter, bool descending, bool by_author, bool by_date)
{
    return answerCall(
        {"lorvane_books", {text(source_json), text(filter), flag(descending), flag(by_author), flag(by_date)}});
}

char* lorvane_count_books(const char* source_json)
{
    return answerCall({"lorvane_count_books", {text(source_json)}});
}

char* lorvane_book_detail(const char* source_json, int64_t book_id)
{
    return answerCall({"lorvane_book_detail", {text(source_json), std::to_string(book_id)}});
}

char* lorvane_browse(const char* source_json, const char* mode, bool descending, bool by_author)
{
    return answerCall({"lorvane_browse", {text(source_json), text(mode), flag(descending), flag(by_author)}});
}

char* lorvane_search(const char* source_json, const char* params_json)
{
    return answerCall({"lorvane_search", {text(source_json), text(params_json)}});
}

lorvane_bytes lorvane_cover(const char* source_json, const char* location, uint32_t max_width, uint32_t max_height)
{
    fakecore::Call call{"lorvane_cover",
                        {text(source_json), text(location), std::to_string(max_width), std::to_string(max_height)}};
    // Bytes do not fit answerCall(), so Entry is used directly for the log, the hold and the
    // counters. Its answer() is not asked, hence a handler set with setHandler() has no effect on
    // covers.
    fakecore::Entry entry(call);
    fakecore::BytesHandler handler;
    {
        fakecore::State& s = fakecore::state();
        std::lock_guard lock(s.mutex);
        handler = s.coverHandler;
    }
    const std::vector<std::uint8_t> bytes = handler ? handler(call) : std::vector<std::uint8_t>();
    // No bytes become a null pointer with length 0, which lorvane_free_bytes passes over.
    if (bytes.empty())
        return lorvane_bytes{nullptr, 0};
    auto* data = static_cast<uint8_t*>(std::malloc(bytes.size()));
    std::memcpy(data, bytes.data(), bytes.size());
    return lorvane_bytes{data, bytes.size()};
}

char* lorvane_kobo_exec(const char* params_json)
{
    return answerCall({"lorvane_kobo_exec", {text(params_json)}});
}

char* lorvane_open_on_kobo(const char* params_json)
{
    return answerCall({"lorvane_open_on_kobo", {text(params_json)}});
}

char* lorvane_sync_to_kobo(const char* params_json)
{
    return answerCall({"lorvane_sync_to_kobo", {text(params_json)}});
}

char* lorvane_stacking_fix_status(const char* ip)
{
    return answerCall({"lorvane_stacking_fix_status", {text(ip)}});
}

char* lorvane_install_stacking_fix(const char* ip)
{
    return answerCall({"lorvane_install_stacking_fix", {text(ip)}});
}

void lorvane_free_string(char* text_)
{
    std::free(text_);
}

void lorvane_free_bytes(lorvane_bytes bytes)
{
    if (bytes.data && bytes.len > 0)
        std::free(bytes.data);
}

} // extern "C"
