// Cover thumbnails per second beside vipsthumbnail on the same file and box,
// and the time of a cover cache hit through the C interface. Prints figures;
// asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "covers/cover_cache.h"
#include "covers/sha256.h"
#include "covers/thumbnail.h"
#include "image_fixture.h"
#include "library_fixture.h"
#include "lorvane_ffi.h"
#include "run_command.h"

using namespace lorvane;
using namespace lorvane::fixtures;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int rounds = 5;

// Median over `rounds` of the seconds one call of `work` takes, each round
// running it `per_round` times.
double median_seconds(int per_round, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        for (int i = 0; i < per_round; ++i)
            work();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count() / per_round);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void write_file(const std::filesystem::path& file, const Bytes& bytes)
{
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void bench_picture(const char* label, const std::filesystem::path& dir, const Bytes& picture, const char* name)
{
    const auto file = dir / name;
    write_file(file, picture);

    const double ours = median_seconds(4, [&] {
        if (!make_thumbnail(picture, 187, 240))
            std::fprintf(stderr, "thumbnail failed\n");
    });

    // vipsthumbnail given the file once and many times: the difference is
    // its cost per thumbnail without the process start, which is shown apart.
    constexpr int batch = 16;
    const std::string out = (dir / "out_%s.jpg[Q=75,strip]").string();
    auto command = [&](int copies) {
        std::vector<std::string> args{"vipsthumbnail"};
        for (int i = 0; i < copies; ++i)
            args.push_back(file.string());
        args.insert(args.end(), {"--size", "187x240", "-o", out});
        return args;
    };
    bool ok = true;
    const auto one = command(1);
    const auto many = command(batch);
    const double floor_single = median_seconds(1, [&] { ok = run(one) && ok; });
    const double floor_many = median_seconds(1, [&] { ok = run(many) && ok; });
    const double floor_batch = (floor_many - floor_single) / (batch - 1);

    std::printf("%-15s make_thumbnail %6.1f /s   vipsthumbnail %6.1f /s (start-up %.0f ms apart)   speed ratio %.2f\n",
                label, 1.0 / ours, 1.0 / floor_batch, (floor_single - floor_batch) * 1e3, floor_batch / ours);
    if (!ok)
        std::printf("  (vipsthumbnail did not run; is libvips-tools installed?)\n");
}

// Thumbnails per second with six threads at once, as the program's cover
// fetches run, beside six times the one-thread rate (the most it could be).
void bench_six_at_once(const char* label, const Bytes& picture)
{
    constexpr int threads = 6;
    constexpr int per_thread = 8;
    const double one = median_seconds(4, [&] { (void)make_thumbnail(picture, 187, 240); });
    const double round = median_seconds(1, [&] {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                for (int i = 0; i < per_thread; ++i) {
                    if (!make_thumbnail(picture, 187, 240))
                        std::fprintf(stderr, "thumbnail failed\n");
                }
            });
        }
        for (auto& worker : workers)
            worker.join();
    });
    std::printf("%-15s six at once %6.1f /s   (six times one thread: %6.1f /s)\n", label, threads * per_thread / round,
                threads / one);
}

} // namespace

int main()
{
    TempDir dir;
    // The core's cover cache goes to a private folder, not the user's.
    setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);

    std::printf("cover thumbnails into 187 x 240 (median of %d rounds)\n", rounds);
    bench_picture("1000x1500 JPEG", dir.path(), make_picture(PictureKind::Jpeg, 1000, 1500), "cover.jpg");
    bench_picture("2000x3000 PNG", dir.path(), make_picture(PictureKind::Png, 2000, 3000), "cover.png");

    bench_six_at_once("1000x1500 JPEG", make_picture(PictureKind::Jpeg, 1000, 1500));
    bench_six_at_once("2000x3000 PNG", make_picture(PictureKind::Png, 2000, 3000));

    // Cache hits through the C interface, the library folder gone.
    const auto book = dir.path() / "book";
    std::filesystem::create_directories(book);
    write_file(book / "cover.jpg", make_picture(PictureKind::Jpeg, 1000, 1500));
    const std::string source = R"({"source":"local","local_dir":")" + dir.path().string() + R"("})";
    const std::string location = book.string();
    auto call = [&](std::uint32_t w, std::uint32_t h) {
        lorvane_bytes bytes = lorvane_cover(source.c_str(), location.c_str(), w, h);
        if (!bytes.data)
            std::fprintf(stderr, "cover call failed\n");
        lorvane_free_bytes(bytes);
    };
    call(0, 0);
    std::filesystem::remove_all(book);
    const double hit = median_seconds(200, [&] { call(0, 0); });
    const double hit_scaled = median_seconds(4, [&] { call(187, 240); });
    const auto cache_file = covers_dir() / (sha256_hex(location) + ".jpg");
    const double file_read = median_seconds(200, [&] {
        std::ifstream in(cache_file, std::ios::binary | std::ios::ate);
        std::vector<char> bytes(static_cast<std::size_t>(in.tellg()));
        in.seekg(0);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (bytes.empty())
            std::fprintf(stderr, "cache file missing\n");
    });
    std::printf("cache hit, bytes as stored     %8.1f us   (plain read of the cache file: %.1f us)\n", hit * 1e6,
                file_read * 1e6);
    std::printf("cache hit, 187 x 240 thumbnail %8.1f us\n", hit_scaled * 1e6);
    return 0;
}
