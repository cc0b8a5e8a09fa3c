// BGRA to NV12 of a 1080p picture on one core, with each vector kernel the
// processor runs, side by side with libyuv's fastest ARGB to NV12 (BT.601,
// so a speed reference only). Pin it to one core (taskset -c N).

#include <libyuv/convert_from_argb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "stream/color/bgra_to_nv12.h"

namespace marlune {

namespace {

// Best of many short rounds, the two converters taking turns, so that a busy
// machine slows both alike.
template <typename F>
double RoundMs(F&& f, int reps) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i)
        f();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count() / reps;
}

}  // namespace

int Main() {
    const int w = 1920, h = 1080;
    std::vector<uint8_t> bgra(size_t(w) * h * 4);
    std::mt19937 rng(1);
    for (auto& b : bgra)
        b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> ours(size_t(w) * h * 3 / 2), theirs(ours.size());
    // Every vector kernel this processor runs; the last is the one used.
    const int best = static_cast<int>(marlune::BestNv12Kernel());
    std::vector<double> oursMs(best + 1, 1e30);
    double theirsMs = 1e30;
    for (int round = 0; round < 40; ++round) {
        for (int k = static_cast<int>(marlune::Nv12Kernel::Sse2); k <= best; ++k) {
            const auto kernel = static_cast<marlune::Nv12Kernel>(k);
            oursMs[k] =
                std::min(oursMs[k], RoundMs(
                                        [&] {
                                            marlune::BgraToNv12Bt709With(kernel, bgra.data(), w * 4,
                                                                         w, h, ours.data());
                                        },
                                        10));
        }
        theirsMs =
            std::min(theirsMs, RoundMs(
                                   [&] {
                                       libyuv::ARGBToNV12(bgra.data(), w * 4, theirs.data(), w,
                                                          theirs.data() + size_t(w) * h, w, w, h);
                                   },
                                   10));
    }
    std::printf("cores %ld\n", sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("libyuv ARGBToNV12 1080p: %.3f ms\n", theirsMs);
    for (int k = static_cast<int>(marlune::Nv12Kernel::Sse2); k <= best; ++k) {
        std::printf("bgra_to_nv12_bt709 1080p, %s kernel%s: %.3f ms, ratio ours/libyuv %.2f\n",
                    marlune::Nv12KernelName(static_cast<marlune::Nv12Kernel>(k)),
                    k == best ? " (used)" : "", oursMs[k], oursMs[k] / theirsMs);
    }
    std::printf("goal: ratio of the used kernel <= 1.00\n");
    return 0;
}

}  // namespace marlune

int main() {
    return marlune::Main();
}
