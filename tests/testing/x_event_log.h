#pragma once
// A small Xlib window for input tests on the test X server: it takes the
// keyboard focus and logs what reaches it, the text of each KeyPress as
// Xutf8LookupString gives it and the pointer's motion, on a thread of its own.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace marlune::xtest {

class XEventLog {
  public:
    // A window at (x, y) of the given size; null when the display or its
    // input method cannot be opened.
    static std::unique_ptr<XEventLog> Open(int x = 100, int y = 100, int w = 400, int h = 300) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
        if (!XSupportsLocale()) {
            return nullptr;
        }
        XSetLocaleModifiers("@im=none");
        Display* d = XOpenDisplay(nullptr);
        if (!d) {
            return nullptr;
        }
        std::unique_ptr<XEventLog> log(new XEventLog(d));
        if (!log->Create(x, y, w, h)) {
            return nullptr;
        }
        log->thread_ = std::thread([p = log.get()] { p->Run(); });
        return log;
    }

    ~XEventLog() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (ic_) {
            XDestroyIC(ic_);
        }
        if (im_) {
            XCloseIM(im_);
        }
        XDestroyWindow(d_, win_);
        XCloseDisplay(d_);
    }

    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    // Key symbols of every KeyPress so far, in order.
    std::vector<unsigned long> Keysyms() {
        std::lock_guard<std::mutex> lock(mutex_);
        return keysyms_;
    }
    bool WaitKeysyms(size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return keysyms_.size() >= n; });
    }
    // Buttons of every ButtonPress so far, in order (4 to 7 are the wheel).
    std::vector<unsigned> Buttons() {
        std::lock_guard<std::mutex> lock(mutex_);
        return buttons_;
    }
    int Motions() {
        std::lock_guard<std::mutex> lock(mutex_);
        return motions_;
    }
    // Waits until the text typed so far is at least as long as want.
    std::string WaitText(size_t bytes, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return text_.size() >= bytes; });
        return text_;
    }
    // Waits until the window has seen this many motion events.
    bool WaitMotions(int n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return motions_ >= n; });
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.clear();
        keysyms_.clear();
        buttons_.clear();
        motions_ = 0;
    }
    unsigned long window() const { return win_; }

  private:
    explicit XEventLog(Display* d) : d_(d) {}

    bool Create(int x, int y, int w, int h) {
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.event_mask =
            KeyPressMask | ButtonPressMask | PointerMotionMask | StructureNotifyMask | ExposureMask;
        win_ = XCreateWindow(d_, DefaultRootWindow(d_), x, y, w, h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
        im_ = XOpenIM(d_, nullptr, nullptr, nullptr);
        if (!im_) {
            return false;
        }
        ic_ = XCreateIC(im_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                        win_, XNFocusWindow, win_, nullptr);
        if (!ic_) {
            return false;
        }
        XMapRaised(d_, win_);
        XEvent e;
        do {
            XNextEvent(d_, &e);
        } while (e.type != MapNotify);
        XSetInputFocus(d_, win_, RevertToPointerRoot, CurrentTime);
        // Xlib reads its keyboard map on the first lookup; a map change that
        // arrives while that read is under way is lost to it. Reading it now,
        // before any key comes, keeps that race out of the tests.
        XkbKeycodeToKeysym(d_, static_cast<KeyCode>(XKeysymToKeycode(d_, XK_space)), 0, 0);
        XSync(d_, False);
        return true;
    }

    void Run() {
        pollfd p{ConnectionNumber(d_), POLLIN, 0};
        while (!stop_) {
            while (XPending(d_) > 0) {
                XEvent e;
                XNextEvent(d_, &e);
                Handle(e);
            }
            poll(&p, 1, 20);
        }
    }

    void Handle(XEvent& e) {
        if (XFilterEvent(&e, None)) {
            return;
        }
        if (e.type == MappingNotify) {
            XRefreshKeyboardMapping(&e.xmapping);
            return;
        }
        if (e.type == MotionNotify) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++motions_;
            changed_.notify_all();
            return;
        }
        if (e.type == ButtonPress) {
            std::lock_guard<std::mutex> lock(mutex_);
            buttons_.push_back(e.xbutton.button);
            changed_.notify_all();
            return;
        }
        if (e.type != KeyPress) {
            return;
        }
        char buf[64];
        KeySym sym = 0;
        Status status = 0;
        const int n = Xutf8LookupString(ic_, &e.xkey, buf, sizeof buf, &sym, &status);
        std::lock_guard<std::mutex> lock(mutex_);
        keysyms_.push_back(sym);
        if (n > 0 && (status == XLookupChars || status == XLookupBoth)) {
            text_.append(buf, n);
        }
        changed_.notify_all();
    }

    Display* d_;
    Window win_ = 0;
    XIM im_ = nullptr;
    XIC ic_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    std::vector<unsigned long> keysyms_;
    std::vector<unsigned> buttons_;
    int motions_ = 0;
};

}  // namespace marlune::xtest
