/*
 * Sends requests to the window manager over an X connection of its own and reads back whether a
 * window is iconic. Each function takes the mutex, fetches the shared display and flushes what it
 * sent, since no event loop runs on this connection to do so later. Requests travel as properties
 * on the window or as client messages to the root window, and true from a request means sent, not
 * carried out.
 */
#include "platform/window/window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>

namespace marlune::platform {

namespace {

// _MOTIF_WM_HINTS: flags (decorations given), functions, decorations,
// input mode, status.
constexpr unsigned long kMotifHintsDecorations = 1ul << 1;
constexpr int kMotifHintsLength = 5;
// _NET_WM_MOVERESIZE directions.
constexpr long kMoveResizeTop = 1;
constexpr long kMoveResizeBottom = 5;
constexpr long kMoveResizeMove = 8;
constexpr long kSourceApplication = 1;

// One connection for these requests, opened on first use.
Display* RequestDisplay() {
    static std::once_flag once;
    static Display* display = nullptr;
    // A failed open is not tried again: display stays null and every function here then returns
    // false.
    std::call_once(once, [] { display = XOpenDisplay(nullptr); });
    return display;
}

// Held around every use of the display. It is not recursive, so a function that holds it must not
// call another one that locks it.
std::mutex g_mutex;

}  // namespace

bool SetUndecorated(WindowId window) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Display* d = RequestDisplay();
    if (!d || !window)
        return false;
    const Atom hints = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    // Xlib takes format 32 data as an array of longs, also where long has 64 bits. The flags word
    // marks the decorations field as given, and its 0 asks for none.
    const unsigned long value[kMotifHintsLength] = {kMotifHintsDecorations, 0, 0, 0, 0};
    XChangeProperty(d, window, hints, hints, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value), kMotifHintsLength);
    XFlush(d);
    return true;
}

bool WindowManagerRuns() {
    std::lock_guard<std::mutex> lock(g_mutex);
    Display* d = RequestDisplay();
    if (!d)
        return false;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW,
                                          &type, &format, &count, &after, &data) == Success &&
                       count == 1;
    if (data)
        XFree(data);
    return found;
}

bool BeginMoveResize(WindowId window, int rootX, int rootY, MoveResize what) {
    // Called before the lock, which it takes itself. A true result also proves that the display is
    // open, so no null check follows.
    if (!WindowManagerRuns())
        return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    Display* d = RequestDisplay();
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "_NET_WM_MOVERESIZE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = rootX;
    e.xclient.data.l[1] = rootY;
    e.xclient.data.l[2] = what == MoveResize::kMove  ? kMoveResizeMove
                          : what == MoveResize::kTop ? kMoveResizeTop
                                                     : kMoveResizeBottom;
    e.xclient.data.l[3] = Button1;
    e.xclient.data.l[4] = kSourceApplication;
    // The manager listens on the root window with these masks. It grabs the pointer itself, so a
    // grab held by the caller has to be released first.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
    XFlush(d);
    return true;
}

bool MinimizeWindow(WindowId window) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Display* d = RequestDisplay();
    if (!d || !window)
        return false;
    const bool ok = XIconifyWindow(d, window, DefaultScreen(d)) != 0;
    XFlush(d);
    return ok;
}

bool ActivateWindow(WindowId window) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Display* d = RequestDisplay();
    if (!d || !window)
        return false;
    XMapRaised(d, window);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = kSourceApplication;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    XFlush(d);
    return true;
}

bool IsWindowMinimized(WindowId window) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Display* d = RequestDisplay();
    if (!d || !window)
        return false;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, window, &attributes))
        return false;
    if (attributes.map_state != IsViewable)
        return true;
    const Atom state = XInternAtom(d, "WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool iconic = false;
    // The first long of the property is the state; a window without the property counts as not
    // minimised.
    if (XGetWindowProperty(d, window, state, 0, 2, False, state, &type, &format, &count, &after,
                           &data) == Success &&
        data && count >= 1)
        iconic = reinterpret_cast<long*>(data)[0] == IconicState;
    if (data)
        XFree(data);
    return iconic;
}

}  // namespace marlune::platform
