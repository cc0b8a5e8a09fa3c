#pragma once
// A picture for capture tests on the test X server: an override-redirect
// window over one monitor in four coloured quadrants, with a small square in
// its top-left corner repainted 60 times a second so that capture always
// has a new frame to send.

#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace marlune::xtest {

// A black override-redirect window over x, y, w, h, raised and already
// exposed, so that what a test paints on it next is on the screen.
inline Window MapCoveringWindow(Display* d, int x, int y, int w, int h) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0;
    Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, w, h, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XSelectInput(d, win, ExposureMask);
    XMapRaised(d, win);
    XEvent e;
    do {
        XNextEvent(d, &e);
    } while (e.type != Expose);
    return win;
}

class QuadrantScreen {
  public:
    // colours: top-left, top-right, bottom-left, bottom-right (0xRRGGBB).
    QuadrantScreen(int x, int y, int w, int h, std::array<uint32_t, 4> colours)
        : w_(w), h_(h), colours_(colours) {
        d_ = XOpenDisplay(nullptr);
        if (!d_) {
            return;
        }
        win_ = MapCoveringWindow(d_, x, y, w, h);
        gc_ = XCreateGC(d_, win_, 0, nullptr);
        Paint();
        thread_ = std::thread([this] { Animate(); });
    }
    ~QuadrantScreen() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (!d_) {
            return;
        }
        XFreeGC(d_, gc_);
        XDestroyWindow(d_, win_);
        XSync(d_, False);
        XCloseDisplay(d_);
    }
    QuadrantScreen(const QuadrantScreen&) = delete;
    QuadrantScreen& operator=(const QuadrantScreen&) = delete;

    bool ok() const { return d_ != nullptr; }

  private:
    static constexpr int kTickerSide = 64;

    void Paint() {
        const int hw = w_ / 2;
        const int hh = h_ / 2;
        const int xs[4] = {0, hw, 0, hw};
        const int ys[4] = {0, 0, hh, hh};
        for (int i = 0; i < 4; i++) {
            XSetForeground(d_, gc_, colours_[i]);
            XFillRectangle(d_, win_, gc_, xs[i], ys[i], i % 2 ? w_ - hw : hw, i < 2 ? hh : h_ - hh);
        }
        XSync(d_, False);
    }
    void Animate() {
        using namespace std::chrono;
        auto next = steady_clock::now();
        for (uint32_t n = 0; !stop_; n++) {
            XSetForeground(d_, gc_, (n & 1) ? 0x202020 : 0xd0d0d0);
            XFillRectangle(d_, win_, gc_, 0, 0, kTickerSide, kTickerSide);
            XFlush(d_);
            next += microseconds(16667);
            std::this_thread::sleep_until(next);
        }
    }

    Display* d_ = nullptr;
    Window win_ = 0;
    GC gc_ = nullptr;
    int w_;
    int h_;
    std::array<uint32_t, 4> colours_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace marlune::xtest
