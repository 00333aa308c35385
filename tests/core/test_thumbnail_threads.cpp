// Thumbnails made from several threads at once, as the program's cover
// fetches do: every thread builds and drops its own resize pipelines, and
// each thumbnail must come out byte for byte as when made alone.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <thread>
#include <vector>

#include "covers/thumbnail.h"
#include "image_fixture.h"

using namespace lorvane;
using namespace lorvane::fixtures;

TEST(MakeThumbnailThreads, ManyThreadsGiveWhatOneThreadGives)
{
    // Small 8-bit pictures: each thumbnail is mostly building and dropping a
    // Lanczos3 pipeline, where the threads used to corrupt the heap.
    const std::vector<Bytes> pictures = {
        make_picture(PictureKind::Jpeg, 200, 300), make_picture(PictureKind::Png, 250, 190),
        make_picture(PictureKind::Jpeg, 333, 501), make_picture(PictureKind::Png, 190, 260),
        make_picture(PictureKind::Jpeg, 300, 200), make_picture(PictureKind::Png, 210, 245),
        make_picture(PictureKind::Jpeg, 188, 600),
    };
    std::vector<Bytes> expected;
    for (const auto& picture : pictures) {
        auto thumb = make_thumbnail(picture, 187, 240);
        ASSERT_TRUE(thumb);
        expected.push_back(std::move(*thumb));
    }

    // Every round starts all threads together on the same picture, so their
    // pipelines are built and dropped at nearly the same moments. The run
    // lasts a fixed time, whatever the build's speed.
    constexpr int thread_count = 12;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    bool stop = false;
    std::size_t round = 0;
    std::barrier start(thread_count, [&]() noexcept {
        stop = std::chrono::steady_clock::now() >= until;
        ++round;
    });
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&] {
            for (;;) {
                start.arrive_and_wait();
                if (stop)
                    return;
                const std::size_t i = round % pictures.size();
                const auto thumb = make_thumbnail(pictures[i], 187, 240);
                if (!thumb || *thumb != expected[i])
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
