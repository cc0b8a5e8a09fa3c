/*
 * Shows test pictures on the X display and records when each counter value was painted. A thread
 * of the painter's own draws a value, waits for the server and stores the time in a map, which
 * callers read under the same mutex.
 */
#include "bench/session/screen_painters.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <X11/Xlib.h>

#include "tests/testing/x_quadrant_screen.h"

namespace marlune {

namespace {

class XCounterPainter final : public CounterPainter {
  public:
    XCounterPainter(Display* d, int w, int h) : d_(d) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = 0x606060;
        win_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, w, h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(d_, win_);
        XSync(d_, False);
        gc_ = XCreateGC(d_, win_, 0, nullptr);
        // Started last, as Run needs win_ and gc_; until the destructor's join, only this thread
        // uses d_.
        thread_ = std::thread([this] { Run(); });
    }
    ~XCounterPainter() override {
        stop_ = true;
        thread_.join();
        XFreeGC(d_, gc_);
        XDestroyWindow(d_, win_);
        XCloseDisplay(d_);
    }
    int64_t PaintedAt(uint32_t n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = painted_.find(n);
        return it == painted_.end() ? 0 : it->second;
    }

  private:
    void Run() {
        auto next = std::chrono::steady_clock::now();
        for (uint32_t n = 1; !stop_; n = (n + 1) & 0xFFFF) {
            // For n = 5, blocks 0 and 2 are white, at x = 0 and 96.
            for (int bit = 0; bit < 16; bit++) {
                XSetForeground(d_, gc_, (n >> bit) & 1 ? 0xffffff : 0x000000);
                XFillRectangle(d_, win_, gc_, bit * kCounterSide, 0, kCounterSide, kCounterSide);
            }
            // Waits until the server has processed the drawing; otherwise the time could precede
            // the paint.
            XSync(d_, False);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                painted_[n] = WallUs();
            }
            // Counted from the previous deadline, so drawing time does not add up as drift.
            next += std::chrono::microseconds(1000000 / kPaintHz);
            std::this_thread::sleep_until(next);
        }
    }

    Display* d_;
    Window win_ = 0;
    GC gc_ = nullptr;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<uint32_t, int64_t> painted_;
    std::thread thread_;
};

}  // namespace

int64_t WallUs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

std::unique_ptr<CounterPainter> CounterPainter::Open(int width, int height) {
    Display* d = XOpenDisplay(nullptr);
    // The painter owns the connection and closes it when destroyed.
    return d ? std::make_unique<XCounterPainter>(d, width, height) : nullptr;
}

std::shared_ptr<void> MovingScreen(int width, int height) {
    auto screen = std::make_shared<xtest::QuadrantScreen>(
        0, 0, width, height, std::array<uint32_t, 4>{0xc83228, 0x28b43c, 0x2846c8, 0xe6e6e6});
    // The shared_ptr<void> still runs QuadrantScreen's destructor.
    return screen->ok() ? screen : nullptr;
}

}  // namespace marlune
