/*
 * Checks that concurrent first calls to block_on create one runtime with four named threads, and
 * that block_on refuses to run on a runtime thread. Threads are counted by the names Linux gives
 * under /proc/self/task.
 */
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <asio/post.hpp>
#include <dirent.h>
#include <gtest/gtest.h>

#include "lorvane/runtime.h"

using namespace lorvane;

namespace {

std::multiset<std::string> thread_names()
{
    // A multiset keeps equal names apart, so count gives the number of threads with that name.
    std::multiset<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    closedir(dir);
    return names;
}

} // namespace

// One test body: the runtime is process-wide, so its first creation can be
// observed only once per process.
TEST(Runtime, CreatedOnceWithFourNamedThreadsAndRefusesItsOwnThreads)
{
    // Must come before the first block_on in the process, which creates the runtime.
    EXPECT_EQ(Runtime::created_count(), 0);
    EXPECT_EQ(thread_names().count("lorvane-ffi"), 0u);

    std::vector<std::thread> callers;
    std::promise<void> go;
    // Holds all eight callers back until go is set, so that their first calls can overlap.
    std::shared_future<void> start = go.get_future().share();
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([start] {
            start.wait();
            EXPECT_EQ(block_on([] { return 42; }), 42);
        });
    go.set_value();
    for (auto& t : callers)
        t.join();

    EXPECT_EQ(Runtime::created_count(), 1);
    EXPECT_EQ(thread_names().count("lorvane-ffi"), 4u);

    // The promise brings the outcome back to the test thread, and get() keeps it alive until the
    // posted work has set it.
    std::promise<bool> refused;
    asio::post(Runtime::instance().context(), [&] {
        try {
            block_on([] { return 0; });
            refused.set_value(false);
        } catch (const RuntimeRefused&) {
            refused.set_value(true);
        }
    });
    EXPECT_TRUE(refused.get_future().get());
}
