#include "platform/x11/x11_damage.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <chrono>

namespace marlune::x11 {

DamageWatcher::DamageWatcher(Connection& c) : c_(c) {
    int errorBase = 0;
    if (!XDamageQueryExtension(c_.display(), &eventBase_, &errorBase))
        return;
    damage_ = XDamageCreate(c_.display(), c_.root(), XDamageReportNonEmpty);
    XFlush(c_.display());
}

DamageWatcher::~DamageWatcher() {
    if (damage_) {
        XDamageDestroy(c_.display(), damage_);
        XFlush(c_.display());
    }
}

// Takes the accumulated damage region and tells whether it meets the rectangle.
bool DamageWatcher::Drain(int x, int y, int width, int height) {
    Display* d = c_.display();
    bool event = false;
    while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == eventBase_ + XDamageNotify)
            event = true;
    }
    if (!event)
        return false;
    XserverRegion region = XFixesCreateRegion(d, nullptr, 0);
    XDamageSubtract(d, damage_, None, region);
    int count = 0;
    XRectangle bounds;
    XRectangle* rects = XFixesFetchRegionAndBounds(d, region, &count, &bounds);
    bool hit = false;
    for (int i = 0; i < count && !hit; ++i) {
        const XRectangle& r = rects[i];
        hit = r.x < x + width && x < r.x + r.width && r.y < y + height && y < r.y + r.height;
    }
    if (rects)
        XFree(rects);
    XFixesDestroyRegion(d, region);
    XFlush(d);
    return hit;
}

bool DamageWatcher::WaitChange(int x, int y, int width, int height, int timeoutMs) {
    // A lost connection's socket polls readable for ever and its event
    // queue must not be read.
    if (c_.lost())
        return false;
    if (!damage_)
        return true;
    if (first_) {
        first_ = false;
        Drain(x, y, width, height);
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (Drain(x, y, width, height))
            return true;
        if (c_.lost())
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return false;
        pollfd p{ConnectionNumber(c_.display()), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
    }
}

}  // namespace marlune::x11
