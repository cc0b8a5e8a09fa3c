#include "platform/x11/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

// Frames of window managers nest the client a few levels down at most.
constexpr int kMaxClientDepth = 8;

// One property of the window, or nothing.
struct Property {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned char* data = nullptr;
    ~Property() {
        if (data)
            XFree(data);
    }
};

bool ReadProperty(Display* d, Window w, Atom name, Atom type, long length, Property& p) {
    unsigned long after = 0;
    return XGetWindowProperty(d, w, name, 0, length, False, type, &p.type, &p.format, &p.count,
                              &after, &p.data) == Success &&
           p.data != nullptr && p.type != None;
}

bool HasProperty(Display* d, Window w, const char* name) {
    Property p;
    return ReadProperty(d, w, XInternAtom(d, name, False), AnyPropertyType, 1, p);
}

// The client window along the path from the top-level window to the point.
Window ClientAt(Display* d, Window root, Window top, int x, int y) {
    Window w = top;
    for (int depth = 0; depth < kMaxClientDepth; ++depth) {
        if (HasProperty(d, w, "WM_STATE")) {
            return w;
        }
        int cx = 0, cy = 0;
        Window child = None;
        if (!XTranslateCoordinates(d, root, w, x, y, &cx, &cy, &child) || child == None) {
            break;
        }
        w = child;
    }
    return top;
}

std::string Title(Display* d, Window w) {
    Property p;
    constexpr long kTitleWords = 1024;
    if (ReadProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False),
                     XInternAtom(d, "UTF8_STRING", False), kTitleWords, p) &&
        p.format == 8) {
        return std::string(reinterpret_cast<const char*>(p.data), p.count);
    }
    XTextProperty text{};
    std::string title;
    if (XGetWMName(d, w, &text) && text.value) {
        char** list = nullptr;
        int n = 0;
        if (Xutf8TextPropertyToTextList(d, &text, &list, &n) >= Success && list && n > 0) {
            title = list[0];
        }
        if (list) {
            XFreeStringList(list);
        }
        XFree(text.value);
    }
    return title;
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

std::optional<PointedWindow> WindowAtPoint(Connection& c, int x, int y) {
    if (c.lost()) {
        return std::nullopt;
    }
    Display* d = c.display();
    const Window root = c.root();
    int rx = 0, ry = 0;
    Window top = None;
    if (!XTranslateCoordinates(d, root, root, x, y, &rx, &ry, &top)) {
        return std::nullopt;
    }
    PointedWindow pointed;
    if (top == None) {
        pointed.root = true;
        return pointed;
    }
    const Window client = ClientAt(d, root, top, x, y);
    pointed.desktop = AtomList(d, client, "_NET_WM_WINDOW_TYPE", XA_ATOM,
                               XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False));
    pointed.pid = WindowProcessId(c, client);
    XClassHint hint{};
    if (XGetClassHint(d, client, &hint)) {
        pointed.resName = hint.res_name ? hint.res_name : "";
        pointed.resClass = hint.res_class ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    pointed.title = Title(d, client);
    if (c.lost()) {
        return std::nullopt;
    }
    return pointed;
}

namespace {

bool HasClass(Display* d, Window w, const std::string& resClass) {
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) {
        return false;
    }
    const bool match = hint.res_class && resClass == hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return match;
}

std::vector<Window> Children(Display* d, Window w) {
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> out;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
        out.assign(children, children + count);
        XFree(children);
    }
    return out;
}

}  // namespace

std::vector<unsigned long> FindWindowsOfClass(Connection& c, const std::string& resClass) {
    Display* d = c.display();
    std::vector<unsigned long> found;
    for (Window top : Children(d, c.root())) {
        if (HasClass(d, top, resClass)) {
            found.push_back(top);
            continue;
        }
        for (Window client : Children(d, top)) {
            if (HasClass(d, client, resClass)) {
                found.push_back(client);
            }
        }
    }
    return c.lost() ? std::vector<unsigned long>() : found;
}

std::optional<uint32_t> WindowProcessId(Connection& c, unsigned long window) {
    Property pid;
    if (ReadProperty(c.display(), window, XInternAtom(c.display(), "_NET_WM_PID", False),
                     XA_CARDINAL, 1, pid) &&
        pid.format == 32 && pid.count == 1) {
        return static_cast<uint32_t>(*reinterpret_cast<const unsigned long*>(pid.data));
    }
    return std::nullopt;
}

bool RequestWindowClose(Connection& c, unsigned long window) {
    Display* d = c.display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(d, window, False, NoEventMask, &event) != 0;
    XSync(d, False);
    return sent && !c.lost();
}

}  // namespace marlune::x11
