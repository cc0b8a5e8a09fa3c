#include "platform/clipboard/x11_selection_support.h"

#include "platform/clock/host_clock.h"

#include <X11/Xatom.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

namespace marlune::platform {

uint64_t SelectionNowMs() {
    return static_cast<uint64_t>(platform::host_clock::MonotonicMs());
}

bool WaitForXEvent(Display* d, uint64_t deadlineMs, int extraFd) {
    for (;;) {
        if (XPending(d) > 0) {
            return true;
        }
        const uint64_t now = SelectionNowMs();
        if (now >= deadlineMs) {
            return false;
        }
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {extraFd, POLLIN, 0}};
        const int n = poll(fds, extraFd >= 0 ? 2 : 1, static_cast<int>(deadlineMs - now));
        if (n < 0 && errno != EINTR) {
            return false;
        }
        if (extraFd >= 0 && (fds[1].revents & POLLIN)) {
            return XPending(d) > 0;
        }
    }
}

Time AcquireServerTime(Display* d, Window window, Atom stamp, uint64_t waitMs,
                       const std::function<void(XEvent&)>& other) {
    XChangeProperty(d, window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(d);
    const uint64_t deadline = SelectionNowMs() + waitMs;
    while (WaitForXEvent(d, deadline)) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == PropertyNotify && ev.xproperty.window == window &&
            ev.xproperty.atom == stamp) {
            return ev.xproperty.time;
        }
        other(ev);
    }
    return CurrentTime;
}

uint32_t ReadChangeCount(Display* d, Window root, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    uint32_t value = 0;
    if (XGetWindowProperty(d, root, property, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success &&
        data != nullptr) {
        if (format == 32 && items == 1) {
            value = static_cast<uint32_t>(*reinterpret_cast<long*>(data));
        }
        XFree(data);
    }
    return value;
}

Atom RequestProperty(const XSelectionRequestEvent& request) {
    return request.property != None ? request.property : request.target;
}

void SendSelectionNotify(Display* d, const XSelectionRequestEvent& request, Atom property) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = property;
    XSendEvent(d, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
}

void WriteTargets(Display* d, Window requestor, Atom property, Atom targets, Atom timestamp,
                  std::vector<std::string> names) {
    std::vector<char*> raw;
    for (std::string& n : names) {
        raw.push_back(n.data());
    }
    std::vector<Atom> atoms(raw.size());
    if (!raw.empty()) {
        XInternAtoms(d, raw.data(), static_cast<int>(raw.size()), False, atoms.data());
    }
    std::vector<long> list = {static_cast<long>(targets), static_cast<long>(timestamp)};
    for (Atom a : atoms) {
        list.push_back(static_cast<long>(a));
    }
    XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
}

void WriteTimestamp(Display* d, Window requestor, Atom property, Time time) {
    long t = static_cast<long>(time);
    XChangeProperty(d, requestor, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&t), 1);
}

void WriteBytes(Display* d, Window requestor, Atom property, Atom type, const char* data,
                size_t size) {
    XChangeProperty(d, requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
}

void AnnounceIncr(Display* d, Window requestor, Atom property, Atom incr, uint64_t size) {
    XSelectInput(d, requestor, PropertyChangeMask);
    long bound = static_cast<long>(std::min<uint64_t>(size, 0x7FFFFFFF));
    XChangeProperty(d, requestor, property, incr, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&bound), 1);
}

}  // namespace marlune::platform
