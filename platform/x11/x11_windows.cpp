#include "platform/x11/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace marlune::x11 {

namespace {

bool AtomList(Display* d, Window w, const char* property, Atom type, Atom wanted) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 64, False, type, &actual,
                           &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count && !found; ++i)
            found = atoms[i] == wanted;
    }
    if (data)
        XFree(data);
    return found;
}

}  // namespace

ActiveWindow ReadActiveWindow(Connection& c) {
    ActiveWindow a;
    Display* d = c.display();
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window w = 0;
    if (XGetWindowProperty(d, c.root(), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &actual, &format, &count, &after, &data) == Success &&
        data && count == 1 && format == 32) {
        w = *reinterpret_cast<const Window*>(data);
    }
    if (data)
        XFree(data);
    if (w == 0 || w == c.root())
        return a;
    // A window closed since the window manager named it counts as none.
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, w, &attrs))
        return a;
    a.present = true;
    a.desktop = AtomList(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM,
                         XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False));
    a.minimised =
        AtomList(d, w, "_NET_WM_STATE", XA_ATOM, XInternAtom(d, "_NET_WM_STATE_HIDDEN", False));
    Window child = 0;
    XTranslateCoordinates(d, w, c.root(), 0, 0, &a.x, &a.y, &child);
    a.width = attrs.width;
    a.height = attrs.height;
    return a;
}

}  // namespace marlune::x11
