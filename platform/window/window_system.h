#pragma once
// Windows and their messages over Xlib, the way the front-ends use the
// Win32 window manager: windows with a class name (WM_CLASS) and a
// procedure, a message queue per UI thread woken through an eventfd,
// timers on the monotonic clock, nested modal loops, and messages between
// processes as X ClientMessage events.
//
// A WindowSystem belongs to the thread that opened it; everything but the
// free functions at the end runs on that thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/result.h"
#include "platform/window/window_messages.h"

namespace marlune::platform {

using WindowId = unsigned long;  // the X window; 0 is none

struct Message {
    WindowId window = 0;
    uint32_t message = 0;
    uintptr_t w = 0;
    intptr_t l = 0;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool Contains(int px, int py) const {
        return px >= x && py >= y && px < right() && py < bottom();
    }
};

using WindowProc = std::function<intptr_t(WindowId, uint32_t message, uintptr_t w, intptr_t l)>;

enum class WindowKind {
    kNormal,   // managed, with the window manager's frame if one runs
    kDialog,   // managed, transient for its owner
    kPopup,    // override-redirect: no frame, placed exactly (menus)
    kTooltip,  // override-redirect like a popup, and never given the focus
};

struct WindowStyle {
    std::string className;  // WM_CLASS, both its parts
    std::string title;
    Rect rect;  // screen coordinates
    WindowId owner = 0;
    WindowKind kind = WindowKind::kNormal;
    bool topmost = false;
    bool toolWindow = false;  // kept off the task bar
    bool visible = true;
};

class WindowSystem {
  public:
    // This thread's window system on the display in DISPLAY, or the reason
    // when there is no display.
    static Result<std::unique_ptr<WindowSystem>> Open();
    // The one opened on this thread, or null.
    static WindowSystem* ForThisThread();
    ~WindowSystem();
    WindowSystem(const WindowSystem&) = delete;
    WindowSystem& operator=(const WindowSystem&) = delete;

    // Creates the window; the procedure gets kWmCreate before this returns.
    // 0 when the server refused.
    WindowId CreateWindow(const WindowStyle& style, WindowProc proc);
    // kWmDestroy to the procedure, then the window goes; messages still
    // queued for it are dropped and their payloads freed.
    bool DestroyWindow(WindowId window);
    bool IsWindow(WindowId window) const;
    void SetUserData(WindowId window, void* data);
    void* UserData(WindowId window) const;

    // The next message of this thread, waiting as long as it takes; false
    // once PostQuitMessage was called (the exit code in *quitCode).
    bool GetMessage(Message& message, int* quitCode = nullptr);
    // The message to its window's procedure; the payload of a posted one is
    // freed when the procedure returns.
    intptr_t DispatchMessage(const Message& message);
    // Calls the procedure at once.
    intptr_t SendMessage(WindowId window, uint32_t message, uintptr_t w, intptr_t l);
    // What a procedure does with a message it leaves alone (kWmClose and
    // kWmEndSession destroy the window).
    intptr_t DefaultProc(WindowId window, uint32_t message, uintptr_t w, intptr_t l);
    void PostQuitMessage(int code);
    // Dispatches this thread's messages (so other windows and timers go on)
    // until done() is true, the window is gone, or a quit was posted (which
    // stays posted for the outer loop). False in that last case.
    bool RunModalLoop(WindowId window, const std::function<bool()>& done);
    // From here on SIGTERM and SIGINT no longer end the process at once:
    // each arrives at the window as kWmEndSession, through this thread's
    // loop, so that the front-end ends as it does when closed (threads
    // joined, the icon withdrawn, exit code 0). One window per process;
    // when it or this window system goes, the signals end the process again.
    bool DeliverTerminationSignals(WindowId window);

    // kWmTimer with the id after intervalMs, again every intervalMs when
    // periodic; setting an id again restarts it.
    bool SetTimer(WindowId window, uintptr_t id, uint32_t intervalMs, bool periodic = true);
    bool KillTimer(WindowId window, uintptr_t id);

    // kWmPaint comes once no other message waits.
    void Invalidate(WindowId window);
    // Copies a premultiplied BGRA picture (Cairo's ARGB32) to the window's
    // top-left corner.
    void Present(WindowId window, const uint8_t* pixels, int width, int height, int stride);

    bool Show(WindowId window, bool visible);
    bool MoveWindow(WindowId window, const Rect& rect);
    Rect WindowRect(WindowId window) const;  // screen coordinates
    Rect ClientRect(WindowId window) const;  // at 0, 0
    void SetTitle(WindowId window, std::string_view title);

    // Pointer events go to the window, wherever the pointer is.
    bool SetCapture(WindowId window);
    void ReleaseCapture();
    WindowId Capture() const { return capture_; }
    // One kWmMouseLeave when the pointer next leaves the window.
    void TrackMouseLeave(WindowId window);
    bool SetFocus(WindowId window);
    WindowId Focus() const { return focus_; }
    // Raises the window and takes the keyboard focus.
    bool SetForeground(WindowId window);
    // Pointer and keyboard grabbed for a popup: a press outside it arrives
    // as kWmActivate with kWaInactive, as a click elsewhere deactivates a
    // popup.
    bool GrabForPopup(WindowId window);
    void ReleasePopupGrab();

    // The usable part of the screen nearest the point: _NET_WORKAREA where
    // a window manager publishes it, else the RandR monitor under the point.
    Rect WorkAreaNear(int x, int y) const;
    // Xft.dpi, else the screen's size in millimetres, else 96. When the
    // desktop changes Xft.dpi, every window gets kWmDpiChanged.
    int Dpi() const;
    // The pointer's screen position.
    bool PointerPosition(int& x, int& y) const;

    struct Impl;

  private:
    WindowSystem();
    std::unique_ptr<Impl> impl_;
    WindowId capture_ = 0;
    WindowId focus_ = 0;
};

// From any thread of any process: a message for the window's queue. A
// window of another process gets it as a ClientMessage, with w and l
// within 32 bits. False when the window does not exist.
bool PostMessage(WindowId window, uint32_t message, uintptr_t w, intptr_t l);

// A message whose l points at the payload, for a window of this process.
// The window system owns the payload from here: it is freed after the
// procedure returns, or when the post fails, or with the window.
template <typename T>
bool PostPayload(WindowId window, uint32_t message, uintptr_t w, std::unique_ptr<T> payload);
// The payload of a posted message, during the procedure's call.
template <typename T>
T* PayloadOf(intptr_t l) {
    return reinterpret_cast<T*>(l);
}

// The first top-level window (searching the whole tree, with or without a
// window manager) whose WM_CLASS has the class name; 0 when none has.
WindowId FindWindowByClass(std::string_view className);

namespace detail {
using PayloadDeleter = void (*)(void*);
bool PostWithPayload(WindowId window, uint32_t message, uintptr_t w, void* payload,
                     PayloadDeleter deleter);
}  // namespace detail

template <typename T>
bool PostPayload(WindowId window, uint32_t message, uintptr_t w, std::unique_ptr<T> payload) {
    T* raw = payload.release();
    return detail::PostWithPayload(window, message, w, raw,
                                   [](void* p) { delete static_cast<T*>(p); });
}

}  // namespace marlune::platform
