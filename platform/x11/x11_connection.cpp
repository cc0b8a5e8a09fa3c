#include "platform/x11/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <signal.h>

#include <mutex>

namespace marlune::x11 {

namespace {

// Xlib's default protocol error handler ends the process. Errors here come
// from races with other clients (a window closed, an output switched off
// between two requests); the request that failed already reports it through
// its own result, so the error itself is dropped.
int IgnoreProtocolError(Display*, XErrorEvent*) {
    return 0;
}

// A broken connection: what to do about it is the exit handler's, which
// Xlib calls next (the default one prints and ends the process).
int QuietIoError(Display*) {
    return 0;
}

}  // namespace

std::unique_ptr<Connection> Connection::Open(const char* name) {
    // Connections are used from several threads of the process (one per
    // capture object); Xlib must know before the first one opens.
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(IgnoreProtocolError);
        XSetIOErrorHandler(QuietIoError);
        // xcb writes with writev: a server that closes its end between xcb's
        // poll and its write raises SIGPIPE, which would end the process just
        // as Xlib's exit did. A handler someone installed is kept.
        struct sigaction old {};
        if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
            !(old.sa_flags & SA_SIGINFO)) {
            signal(SIGPIPE, SIG_IGN);
        }
    });
    Display* d = XOpenDisplay(name);
    if (!d)
        return nullptr;
    std::unique_ptr<Connection> c(new Connection(d));
    // Returning from the exit handler is allowed (unlike from the I/O error
    // handler): Xlib then fails every request on the display, and the
    // capture code sees the loss as a failed request and through lost().
    XSetIOErrorExitHandler(d, &Connection::MarkLost, c.get());
    // Each extension's client state is made on its first use. Made on a lost
    // connection it is freed twice when the display closes (libXext), so it
    // is made now, before anything else is asked of the server.
    int event = 0, error = 0;
    XRRQueryExtension(d, &event, &error);
    XFixesQueryExtension(d, &event, &error);
    XDamageQueryExtension(d, &event, &error);
    XShmQueryExtension(d);
    return c;
}

void Connection::MarkLost(Display*, void* self) {
    static_cast<Connection*>(self)->lost_.store(true, std::memory_order_release);
}

Connection::~Connection() {
    if (display_)
        XCloseDisplay(display_);
}

unsigned long Connection::root() const {
    return DefaultRootWindow(display_);
}

int Connection::screen() const {
    return DefaultScreen(display_);
}

}  // namespace marlune::x11
