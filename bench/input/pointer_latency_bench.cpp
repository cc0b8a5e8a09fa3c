// Latency from a binary pointer message to the MotionNotify that a client
// of the X server receives, side by side with a bare XTest client (what a
// command-line tool such as xdotool sends). Needs DISPLAY (the test X
// server); prints p50 and p99 of each and their ratio with the core count.

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "platform/input/xtest_input_backend.h"
#include "stream/input/input_injector.h"
// Xlib after our headers: its macros clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace marlune {

namespace {

// Moves per measurement; the first few warm the path up and are not counted.
constexpr int kMoves = 3000;
constexpr int kWarmUp = 100;
// The receiver gives up on a move after this long.
constexpr int kWaitMs = 1000;

using Clock = std::chrono::steady_clock;

struct Receiver {
    Display* d = XOpenDisplay(nullptr);
    Receiver() {
        if (d) {
            XSelectInput(d, DefaultRootWindow(d), PointerMotionMask);
            XSync(d, False);
        }
    }
    ~Receiver() {
        if (d) {
            XCloseDisplay(d);
        }
    }
    // Waits for the next MotionNotify; false on time-out.
    bool WaitMotion() {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        while (Clock::now() < deadline) {
            while (XPending(d) > 0) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == MotionNotify) {
                    return true;
                }
            }
            poll(&p, 1, 1);
        }
        return false;
    }
};

// Latencies in microseconds of kMoves moves made by move(i).
std::vector<double> Measure(Receiver& r, const std::function<void(int)>& move) {
    std::vector<double> us;
    for (int i = 0; i < kMoves + kWarmUp; ++i) {
        const auto t0 = Clock::now();
        move(i);
        if (!r.WaitMotion()) {
            continue;
        }
        const auto t1 = Clock::now();
        if (i >= kWarmUp) {
            us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
    }
    std::sort(us.begin(), us.end());
    return us;
}

double Percentile(const std::vector<double>& v, double p) {
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

}  // namespace

int Main() {
    Receiver r;
    Display* peer = XOpenDisplay(nullptr);
    if (!r.d || !peer) {
        std::printf("no X server (DISPLAY unset): skipped\n");
        return 0;
    }
    InputInjector injector({0, 0, 1920, 1080}, kTypingCharPause, kTypingNewlinePause,
                           std::make_unique<platform::XTestInputBackend>());
    // Alternate between two points so that every move moves.
    auto ours = Measure(r, [&](int i) {
        const uint16_t x = i % 2 ? 20000 : 40000;
        const uint32_t seq = static_cast<uint32_t>(i + 1);
        const uint8_t m[10] = {1,
                               0,
                               uint8_t(x),
                               uint8_t(x >> 8),
                               0x80,
                               0x80,
                               uint8_t(seq),
                               uint8_t(seq >> 8),
                               uint8_t(seq >> 16),
                               uint8_t(seq >> 24)};
        injector.OnBinaryMessage(m, sizeof m);
    });
    auto bare = Measure(r, [&](int i) {
        XTestFakeMotionEvent(peer, -1, i % 2 ? 586 : 1172, 540, CurrentTime);
        XFlush(peer);
    });
    XCloseDisplay(peer);
    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("pointer message to MotionNotify, %zu moves, %u cores\n", ours.size(), cores);
    std::printf("  injector (binary message): p50 %.1f us  p99 %.1f us\n", Percentile(ours, 0.5),
                Percentile(ours, 0.99));
    std::printf("  bare XTest client:         p50 %.1f us  p99 %.1f us\n", Percentile(bare, 0.5),
                Percentile(bare, 0.99));
    if (Percentile(bare, 0.99) > 0) {
        std::printf("  ratio injector/bare: p50 %.2f  p99 %.2f  (goal: injector p99 < 1000 us)\n",
                    Percentile(ours, 0.5) / Percentile(bare, 0.5),
                    Percentile(ours, 0.99) / Percentile(bare, 0.99));
    }
    return 0;
}

}  // namespace marlune

int main() {
    return marlune::Main();
}
