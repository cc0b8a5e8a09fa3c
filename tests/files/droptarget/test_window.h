#pragma once
// A window of the test X server for the drop-target tests: where it is,
// the properties a window manager and its client would set (type, class,
// title, pid), and a log of the clicks and keys that reach it.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace marlune::xtest {

struct WindowLook {
    int x = 100, y = 100, width = 400, height = 300;
    bool desktopType = false;
    long pid = 0;  // 0: no _NET_WM_PID
    std::string resName, resClass, title;
};

class TestWindow {
  public:
    struct Click {
        int x, y;  // root coordinates
    };
    struct Key {
        KeySym sym;
        unsigned state;
    };

    static std::unique_ptr<TestWindow> Open(const WindowLook& look) {
        Display* d = XOpenDisplay(nullptr);
        if (!d) {
            return nullptr;
        }
        std::unique_ptr<TestWindow> w(new TestWindow(d));
        w->Create(look);
        w->thread_ = std::thread([p = w.get()] { p->Run(); });
        return w;
    }
    ~TestWindow() {
        stop_ = true;
        thread_.join();
        XDestroyWindow(d_, win_);
        XCloseDisplay(d_);
    }

    // Waits until at least n clicks and m keys have arrived.
    bool Wait(size_t clicks, size_t keys, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout,
                                 [&] { return clicks_.size() >= clicks && keys_.size() >= keys; });
    }
    std::vector<Click> clicks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return clicks_;
    }
    std::vector<Key> keys() {
        std::lock_guard<std::mutex> lock(mutex_);
        return keys_;
    }

  private:
    explicit TestWindow(Display* d) : d_(d) {}

    void Create(const WindowLook& look) {
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.event_mask = ButtonPressMask | KeyPressMask | StructureNotifyMask;
        win_ = XCreateWindow(d_, DefaultRootWindow(d_), look.x, look.y, look.width, look.height, 0,
                             CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWEventMask, &attrs);
        if (look.desktopType) {
            Atom type = XInternAtom(d_, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
            XChangeProperty(d_, win_, XInternAtom(d_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<unsigned char*>(&type), 1);
        }
        if (look.pid != 0) {
            long pid = look.pid;
            XChangeProperty(d_, win_, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
        }
        if (!look.resClass.empty()) {
            XClassHint hint{const_cast<char*>(look.resName.c_str()),
                            const_cast<char*>(look.resClass.c_str())};
            XSetClassHint(d_, win_, &hint);
        }
        if (!look.title.empty()) {
            XChangeProperty(d_, win_, XInternAtom(d_, "_NET_WM_NAME", False),
                            XInternAtom(d_, "UTF8_STRING", False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(look.title.data()),
                            static_cast<int>(look.title.size()));
        }
        XMapRaised(d_, win_);
        XEvent e;
        do {
            XNextEvent(d_, &e);
        } while (e.type != MapNotify);
        XSetInputFocus(d_, win_, RevertToPointerRoot, CurrentTime);
        XSync(d_, False);
    }

    void Run() {
        pollfd p{ConnectionNumber(d_), POLLIN, 0};
        while (!stop_) {
            while (XPending(d_) > 0) {
                XEvent e;
                XNextEvent(d_, &e);
                std::lock_guard<std::mutex> lock(mutex_);
                if (e.type == ButtonPress) {
                    clicks_.push_back({e.xbutton.x_root, e.xbutton.y_root});
                } else if (e.type == KeyPress) {
                    keys_.push_back({XLookupKeysym(&e.xkey, 0), e.xkey.state});
                }
                changed_.notify_all();
            }
            poll(&p, 1, 20);
        }
    }

    Display* d_;
    Window win_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Click> clicks_;
    std::vector<Key> keys_;
};

}  // namespace marlune::xtest
