// Grab of a 1080p monitor through a shared-memory image, side by side with a
// plain XGetImage of the same rectangle. Needs DISPLAY (the test X server).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/machine_load.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_shm_grabber.h"
// Xlib after our headers: its macros clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace marlune {

namespace {

template <typename F>
double BestMs(F&& f, int rounds = 5, int reps = 10) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; ++i)
            f();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count() / reps);
    }
    return best;
}

}  // namespace

int Main() {
    auto c = marlune::x11::Connection::Open();
    if (!c) {
        std::printf("no X server (DISPLAY unset): skipped\n");
        return 0;
    }
    const int w = 1920, h = 1080;
    marlune::x11::ShmGrabber grabber(*c);
    if (!grabber.Grab(0, 0, w, h)) {
        std::printf("the screen has no 1920x1080 area at the origin: skipped\n");
        return 0;
    }
    const double shmMs = BestMs([&] { grabber.Grab(0, 0, w, h); });
    const double plainMs = BestMs([&] {
        XImage* img = XGetImage(c->display(), c->root(), 0, 0, w, h, AllPlanes, ZPixmap);
        if (img)
            XDestroyImage(img);
    });
    const std::string load = bench::MachineLoad();
    std::printf("shared-memory grab 1080p: %.3f ms (%s)\n", shmMs, load.c_str());
    std::printf("XGetImage 1080p:          %.3f ms (%s)\n", plainMs, load.c_str());
    std::printf("ratio shm/XGetImage: %.2f\n", shmMs / plainMs);
    return 0;
}

}  // namespace marlune

int main() {
    return marlune::Main();
}
