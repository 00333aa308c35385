// A failure inside one library call never disables the database cache for
// the calls after it. This program replaces the global allocator so that a
// chosen large allocation fails; that is why it is a test program of its own.
#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "ffi_test_support.h"
#include "library_fixture.h"
#include "lorvane_ffi.h"

namespace {

constexpr std::size_t large = 1 << 20;
// Large allocations still to pass before one fails; negative: none fails.
std::atomic<long> g_large_left{-1};
std::atomic<bool> g_failed{false};

void* allocate(std::size_t size)
{
    if (size >= large) {
        long left = g_large_left.load();
        while (left >= 0) {
            if (left == 0) {
                g_large_left = -1;
                g_failed = true;
                throw std::bad_alloc();
            }
            if (g_large_left.compare_exchange_weak(left, left - 1))
                break;
        }
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

using namespace lorvane::fixtures;

// A configuration with a member of 2 MB: each of its large allocations in
// turn fails. Whatever that call answers, the next call answers normally.
TEST(DatabaseCacheFaults, OneFailedCallCostsThatCallAlone)
{
    TempDir dir;
    LibrarySpec spec;
    spec.books.resize(1);
    write_library(dir.path() / "lib", spec);
    const std::string folder = (dir.path() / "lib").string();
    const std::string padded =
        R"({"source":"local","local_dir":")" + folder + R"(","pad":")" + std::string(2 * large, 'x') + R"("})";
    const std::string plain = local_source(dir.path() / "lib");

    int failures = 0;
    for (long k = 0; k < 200; ++k) {
        g_failed = false;
        g_large_left = k;
        char* answer = lorvane_count_books(padded.c_str());
        g_large_left = -1;
        lorvane_free_string(answer);
        if (!g_failed)
            break; // every large allocation of the call has had its turn
        ++failures;
        EXPECT_EQ(take(lorvane_count_books(plain.c_str())), R"({"ok":{"books":1}})")
            << "after failing large allocation " << k;
    }
    EXPECT_GT(failures, 0);
    EXPECT_EQ(take(lorvane_count_books(padded.c_str())), R"({"ok":{"books":1}})");
}
