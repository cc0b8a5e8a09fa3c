#include "platform/trayicon/xembed_icon.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace marlune::platform {

namespace {

// The system tray protocol's request to dock, and XEmbed's version with its
// "mapped" flag.
constexpr long kSystemTrayRequestDock = 0;
constexpr unsigned long kXEmbedVersion = 0;
constexpr unsigned long kXEmbedMapped = 1;
// What a tray manager gives an icon before it sizes it itself.
constexpr int kDefaultIconSize = 22;
// Transparent parts of the icon show this colour where the manager offers
// no visual with alpha: the grey of a neutral panel.
constexpr uint8_t kBackdrop = 0x80;

}  // namespace

struct XEmbedIcon::State {
    Display* display = nullptr;
    Atom trayAtom = 0, opcode = 0, manager = 0, xembedInfo = 0, netWmName = 0, utf8 = 0;
    TrayIconPixmap icon;
    Click click;
    int width = kDefaultIconSize, height = kDefaultIconSize;
};

Result<std::unique_ptr<XEmbedIcon>> XEmbedIcon::Create(const TrayIconPixmap& icon, Click click) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return Error{"no X display"};
    }
    std::unique_ptr<XEmbedIcon> self(new XEmbedIcon);
    self->state_ = std::make_unique<State>();
    State& s = *self->state_;
    s.display = display;
    s.icon = icon;
    s.click = std::move(click);
    const int screen = DefaultScreen(display);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    s.trayAtom = XInternAtom(display, selection.c_str(), False);
    s.opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    s.manager = XInternAtom(display, "MANAGER", False);
    s.xembedInfo = XInternAtom(display, "_XEMBED_INFO", False);
    s.netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    s.utf8 = XInternAtom(display, "UTF8_STRING", False);
    XSetWindowAttributes attributes{};
    attributes.event_mask =
        ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    attributes.background_pixel = kBackdrop << 16 | kBackdrop << 8 | kBackdrop;
    self->window_ = XCreateWindow(display, RootWindow(display, screen), 0, 0, kDefaultIconSize,
                                  kDefaultIconSize, 0, CopyFromParent, InputOutput, CopyFromParent,
                                  CWEventMask | CWBackPixel, &attributes);
    const unsigned long info[2] = {kXEmbedVersion, kXEmbedMapped};
    XChangeProperty(display, self->window_, s.xembedInfo, s.xembedInfo, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);
    XClassHint hint{const_cast<char*>("marlune-tray"), const_cast<char*>("Marlune")};
    XSetClassHint(display, self->window_, &hint);
    // Managers announce themselves to the root window.
    XSelectInput(display, RootWindow(display, screen), StructureNotifyMask);
    XFlush(display);
    return self;
}

XEmbedIcon::~XEmbedIcon() {
    if (state_ && state_->display) {
        XDestroyWindow(state_->display, window_);
        XCloseDisplay(state_->display);
    }
}

bool XEmbedIcon::Dock() {
    State& s = *state_;
    const ::Window owner = XGetSelectionOwner(s.display, s.trayAtom);
    docked_ = false;
    if (owner == None)
        return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = owner;
    e.xclient.message_type = s.opcode;
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = kSystemTrayRequestDock;
    e.xclient.data.l[2] = static_cast<long>(window_);
    XSendEvent(s.display, owner, False, NoEventMask, &e);
    XFlush(s.display);
    docked_ = true;
    return true;
}

void XEmbedIcon::SetToolTip(const std::string& text) {
    State& s = *state_;
    XChangeProperty(s.display, window_, s.netWmName, s.utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    XStoreName(s.display, window_, text.c_str());
    XFlush(s.display);
}

int XEmbedIcon::Fd() const {
    return ConnectionNumber(state_->display);
}

// The icon scaled to the window (nearest pixel), over the backdrop.
void XEmbedIcon::Paint() {
    State& s = *state_;
    const TrayIconPixmap& icon = s.icon;
    if (icon.width <= 0 || icon.height <= 0 || s.width <= 0 || s.height <= 0)
        return;
    const int screen = DefaultScreen(s.display);
    if (DefaultDepth(s.display, screen) < 24)
        return;
    std::vector<uint32_t> pixels(static_cast<size_t>(s.width) * s.height);
    const int side = std::min(s.width, s.height);
    const int ox = (s.width - side) / 2, oy = (s.height - side) / 2;
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            uint32_t r = kBackdrop, g = kBackdrop, b = kBackdrop;
            const int ix = x - ox, iy = y - oy;
            if (ix >= 0 && iy >= 0 && ix < side && iy < side) {
                const size_t at = (static_cast<size_t>(iy * icon.height / side) * icon.width +
                                   static_cast<size_t>(ix * icon.width / side)) *
                                  4;
                const uint32_t a = icon.argb[at];
                r = (icon.argb[at + 1] * a + kBackdrop * (255 - a)) / 255;
                g = (icon.argb[at + 2] * a + kBackdrop * (255 - a)) / 255;
                b = (icon.argb[at + 3] * a + kBackdrop * (255 - a)) / 255;
            }
            pixels[static_cast<size_t>(y) * s.width + x] = r << 16 | g << 8 | b;
        }
    }
    XImage* image =
        XCreateImage(s.display, DefaultVisual(s.display, screen), DefaultDepth(s.display, screen),
                     ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), s.width, s.height, 32, 0);
    if (!image)
        return;
    GC gc = XCreateGC(s.display, window_, 0, nullptr);
    XPutImage(s.display, window_, gc, image, 0, 0, 0, 0, s.width, s.height);
    XFreeGC(s.display, gc);
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);
    XFlush(s.display);
}

void XEmbedIcon::Process() {
    State& s = *state_;
    while (XPending(s.display)) {
        XEvent e{};
        XNextEvent(s.display, &e);
        switch (e.type) {
            case Expose:
                if (e.xexpose.count == 0)
                    Paint();
                break;
            case ConfigureNotify:
                if (e.xconfigure.window == window_) {
                    s.width = e.xconfigure.width;
                    s.height = e.xconfigure.height;
                }
                break;
            case ButtonRelease:
                if (s.click && (e.xbutton.button == Button1 || e.xbutton.button == Button3))
                    s.click(e.xbutton.button == Button1 ? 1 : 3, e.xbutton.x_root,
                            e.xbutton.y_root);
                break;
            case ReparentNotify:
                // Back on the root window: the manager went away.
                if (e.xreparent.window == window_ &&
                    e.xreparent.parent == RootWindow(s.display, DefaultScreen(s.display)))
                    docked_ = false;
                break;
            case ClientMessage:
                if (e.xclient.message_type == s.manager &&
                    static_cast<Atom>(e.xclient.data.l[1]) == s.trayAtom)
                    Dock();
                break;
            default:
                break;
        }
    }
}

}  // namespace marlune::platform
