/*
 * Runs a message loop for the windows of one thread on one X connection. GetMessage pumps X events
 * through Translate into posted messages, then hands out queued messages, paints and timers in
 * that order, and sleeps in poll when none is ready; DispatchMessage calls the window's procedure.
 * Other threads reach the queue through the registry and wake the loop with an eventfd, while
 * other processes are reached with X client messages over a separate connection. Apart from the
 * queue, the loop's state has no lock and belongs to the thread that opened it.
 */
#include "platform/window/window_system.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/window/window_keys.h"
#include "platform/x11/x11_connection.h"

namespace marlune::platform {

namespace {

constexpr int kDefaultDpi = 96;
constexpr double kMillimetresPerInch = 25.4;
// A grab that another client still holds is usually released within a
// few milliseconds (a menu closing); a popup tries this long before it
// opens without one.
constexpr int kGrabAttempts = 20;
constexpr auto kGrabRetryPause = std::chrono::milliseconds(10);
constexpr long kEventMask = ExposureMask | StructureNotifyMask | PointerMotionMask |
                            ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask |
                            EnterWindowMask | LeaveWindowMask | FocusChangeMask;
// Atoms belong to the X server, so every process that interns this name gets the same number and
// can recognise the others' messages.
constexpr const char kMessageAtom[] = "MARLUNE_WINDOW_MESSAGE";

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A posted payload with the function that frees it.
class OwnedPayload {
  public:
    OwnedPayload() = default;
    OwnedPayload(void* p, detail::PayloadDeleter d) : p_(p), d_(d) {}
    // The source is left null, so that exactly one owner calls the deleter.
    OwnedPayload(OwnedPayload&& o) noexcept : p_(std::exchange(o.p_, nullptr)), d_(o.d_) {}
    OwnedPayload& operator=(OwnedPayload&& o) noexcept {
        if (this != &o) {
            Reset();
            p_ = std::exchange(o.p_, nullptr);
            d_ = o.d_;
        }
        return *this;
    }
    ~OwnedPayload() { Reset(); }
    void* get() const { return p_; }

  private:
    void Reset() {
        if (p_ && d_) {
            d_(p_);
        }
        p_ = nullptr;
    }
    void* p_ = nullptr;
    detail::PayloadDeleter d_ = nullptr;
};

struct Queued {
    Message message;
    OwnedPayload payload;
};

// Times are on NowMs's clock; order breaks ties between equal deadlines, the lowest first.
struct Timer {
    WindowId window;
    uintptr_t id;
    uint32_t intervalMs;
    bool periodic;
    int64_t deadline;
    uint64_t order;
};

// What the loop keeps for each window. Width and height are the last size known from creation or a
// ConfigureNotify; invalid asks for a paint, and trackLeave arms a single leave message.
struct WindowRecord {
    std::shared_ptr<WindowProc> proc;
    XIC ic = nullptr;  // null where no input method serves the window
    void* userData = nullptr;
    bool invalid = false;
    bool trackLeave = false;
    int width = 0;
    int height = 0;
};

// The windows of this process by id, with the queue each one's thread reads.
std::mutex g_registryMutex;
// Never freed, so a thread that still posts while static objects are destroyed finds a valid map.
// Callers hold g_registryMutex, also while they use the Impl they found, because a window system
// removes its windows under that mutex before it goes.
std::unordered_map<WindowId, WindowSystem::Impl*>& Registry() {
    static auto* registry = new std::unordered_map<WindowId, WindowSystem::Impl*>();
    return *registry;
}

thread_local WindowSystem* t_current = nullptr;

// SIGTERM and SIGINT, once a window takes them: the handler only counts
// them and wakes the loop of the window's thread, which posts the message.
constexpr int kTerminationSignals[] = {SIGTERM, SIGINT};
std::atomic<int> g_signalWakeFd{-1};
std::atomic<int> g_terminationSignals{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

// Restricted to what a signal handler may do: lock-free atomics and write. errno is put back
// because the interrupted code may be about to read it.
void OnTerminationSignal(int) {
    const int saved = errno;
    g_terminationSignals.fetch_add(1);
    if (const int fd = g_signalWakeFd.load(); fd >= 0) {
        const uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
    }
    errno = saved;
}

// One connection for messages to other processes and for window searches,
// shared by every thread of the process under its mutex.
std::mutex g_senderMutex;
// Opens the connection at first use and again after it was lost. The caller holds g_senderMutex
// for as long as it uses the result, as a later call may replace the connection.
x11::Connection* SenderConnection() {
    static std::unique_ptr<x11::Connection> connection;
    if (!connection || connection->lost()) {
        connection = x11::Connection::Open();
    }
    return connection.get();
}

Atom MessageAtom(Display* d) {
    return XInternAtom(d, kMessageAtom, False);
}

bool ClassMatches(Display* d, Window w, std::string_view className) {
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) {
        return false;
    }
    const bool match = (hint.res_class && className == hint.res_class) ||
                       (hint.res_name && className == hint.res_name);
    XFree(hint.res_name);
    XFree(hint.res_class);
    return match;
}

// Checks a whole level before it descends, so a match among the direct children wins over one
// deeper down. Returns 0 when nothing matches or the tree cannot be read.
Window FindInTree(Display* d, Window parent, std::string_view className) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &count)) {
        return 0;
    }
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        if (ClassMatches(d, children[i], className)) {
            found = children[i];
        }
    }
    // A window manager reparents top-level windows into its frames.
    for (unsigned int i = 0; i < count && !found; ++i) {
        found = FindInTree(d, children[i], className);
    }
    if (children) {
        XFree(children);
    }
    return found;
}

// Xft.dpi of the resources the desktop publishes on the root window, read
// afresh (a settings daemon changes it while we run); 0 without one.
int XftDpi(Display* d, Window root) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, root, XA_RESOURCE_MANAGER, 0, LONG_MAX / 4, False, XA_STRING, &type,
                           &format, &count, &after, &data) != Success ||
        !data) {
        return 0;
    }
    const std::string resources(reinterpret_cast<const char*>(data), count);
    XFree(data);
    const size_t at = resources.find("Xft.dpi:");
    if (at == std::string::npos) {
        return 0;
    }
    // strtod skips the blanks after the colon, so a tab and 120 give 120. Text that is no number
    // gives 0, and CurrentDpi then falls back to the screen's size.
    return static_cast<int>(
        std::lround(std::strtod(resources.c_str() + at + std::strlen("Xft.dpi:"), nullptr)));
}

// The published setting wins. Otherwise the value comes from the screen's width: 1920 pixels over
// 508 mm is 1920 * 25.4 / 508 = 96. A screen that reports no width gets the default, which also
// avoids dividing by zero.
int CurrentDpi(Display* d, Window root) {
    if (const int dpi = XftDpi(d, root); dpi > 0) {
        return dpi;
    }
    const int screen = DefaultScreen(d);
    const int millimetres = DisplayWidthMM(d, screen);
    if (millimetres <= 0) {
        return kDefaultDpi;
    }
    return static_cast<int>(
        std::lround(DisplayWidth(d, screen) * kMillimetresPerInch / millimetres));
}

// Xlib converts and composes typed text in the character set of LC_CTYPE.
// A program that never chose one runs in "C", so the user's locale is
// taken for LC_CTYPE alone (numbers keep the C locale's form), once per
// process, unless Xlib cannot serve it.
void AdoptUserCharacterLocale() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* now = std::setlocale(LC_CTYPE, nullptr);
        if (!now || (std::strcmp(now, "C") != 0 && std::strcmp(now, "POSIX") != 0)) {
            return;
        }
        if (std::setlocale(LC_CTYPE, "") && !XSupportsLocale()) {
            std::setlocale(LC_CTYPE, "C");
        }
    });
}

// The input method XMODIFIERS names, else Xlib's own (compose sequences
// only); null where neither opens, and keys are then read with
// XLookupString.
XIM OpenInputMethod(Display* d) {
    AdoptUserCharacterLocale();
    if (!XSupportsLocale()) {
        return nullptr;
    }
    XSetLocaleModifiers("");
    XIM im = XOpenIM(d, nullptr, nullptr, nullptr);
    if (!im) {
        XSetLocaleModifiers("@im=none");
        im = XOpenIM(d, nullptr, nullptr, nullptr);
    }
    return im;
}

// An input context that shows nothing of its own (no preedit or status
// window of ours); where the method needs more events, the window asks
// for them.
XIC CreateInputContext(Display* d, XIM im, Window w) {
    if (!im) {
        return nullptr;
    }
    XIC ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w,
                       XNFocusWindow, w, nullptr);
    if (!ic) {
        return nullptr;
    }
    long filter = 0;
    // XGetICValues returns null on success. XSelectInput replaces the whole mask, so the window's
    // own events are asked for again along with the method's.
    if (!XGetICValues(ic, XNFilterEvents, &filter, nullptr) && (filter & ~kEventMask)) {
        XSelectInput(d, w, kEventMask | filter);
    }
    return ic;
}

// The key's symbol and the text it typed, in UTF-8 through the input
// context, else in Latin-1 through XLookupString.
std::string LookUpKey(XKeyEvent& e, XIC ic, KeySym* keysym) {
    *keysym = NoSymbol;
    if (!ic) {
        char text[16] = {};
        const int length = XLookupString(&e, text, sizeof text - 1, keysym, nullptr);
        return std::string(text, static_cast<size_t>(std::max(0, length)));
    }
    std::string text(32, '\0');
    Status status = XLookupNone;
    int length =
        Xutf8LookupString(ic, &e, text.data(), static_cast<int>(text.size()), keysym, &status);
    // On overflow the returned length is the size needed, so the second call, with a buffer that
    // long, gets the whole text.
    if (status == XBufferOverflow) {
        text.assign(static_cast<size_t>(length), '\0');
        length =
            Xutf8LookupString(ic, &e, text.data(), static_cast<int>(text.size()), keysym, &status);
    }
    // The status tells which outputs were filled in: text committed by an input method may come
    // without a symbol (XLookupChars), and a key such as an arrow without text (XLookupKeySym).
    // What was not filled in is cleared.
    if (status != XLookupKeySym && status != XLookupBoth) {
        *keysym = NoSymbol;
    }
    if (status != XLookupChars && status != XLookupBoth) {
        length = 0;
    }
    text.resize(static_cast<size_t>(std::max(0, length)));
    return text;
}

}  // namespace

// The loop's state. queueMutex guards the queue alone, and eventFd may be written from any thread;
// the rest has no lock, so it must stay on the thread that opened the window system.
struct WindowSystem::Impl {
    std::unique_ptr<x11::Connection> connection;
    Display* display = nullptr;
    Window root = 0;
    int eventFd = -1;
    Atom messageAtom = 0, protocols = 0, deleteWindow = 0;
    GC gc = nullptr;
    XIM im = nullptr;

    std::mutex queueMutex;
    std::deque<Queued> queue;
    // Payloads of messages handed out by GetMessage, until dispatched.
    std::unordered_map<intptr_t, OwnedPayload> inFlight;

    std::unordered_map<WindowId, WindowRecord> windows;
    std::vector<Timer> timers;
    uint64_t timerOrder = 0;
    bool quit = false;
    int quitCode = 0;
    WindowId popup = 0;
    int dpi = kDefaultDpi;
    WindowId signalWindow = 0;  // takes SIGTERM and SIGINT

    // Callable from any thread. The message is in the queue before the eventfd is written, so the
    // loop that wakes finds it; a write that comes before the loop reaches poll keeps the
    // descriptor readable, and no wake-up is lost.
    void Enqueue(Message message, OwnedPayload payload) {
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            queue.push_back(Queued{message, std::move(payload)});
        }
        const uint64_t one = 1;
        (void)!write(eventFd, &one, sizeof one);
    }

    bool PopQueued(Message& out) {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (queue.empty()) {
            return false;
        }
        Queued next = std::move(queue.front());
        queue.pop_front();
        out = next.message;
        // The payload moves to inFlight under its own address, which is also the message's l;
        // DispatchMessage finds it there by that l and frees it afterwards.
        if (next.payload.get()) {
            inFlight[out.l] = std::move(next.payload);
        }
        return true;
    }

    // Discards the window's waiting messages and keeps the others in order. The payloads move to a
    // local queue first, so a deleter that posts a message does not find queueMutex held.
    void DropQueuedFor(WindowId window) {
        std::deque<Queued> dropped;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            auto keep = std::stable_partition(queue.begin(), queue.end(), [&](const Queued& q) {
                return q.message.window != window;
            });
            std::move(keep, queue.end(), std::back_inserter(dropped));
            queue.erase(keep, queue.end());
        }
        // The payloads are freed here, outside the lock.
    }

    // However many exposures and Invalidate calls came since the last paint, they make one
    // kWmPaint.
    bool PopPaint(Message& out) {
        for (auto& [id, record] : windows) {
            if (record.invalid) {
                // Cleared before the paint is handed out, so an Invalidate made while painting
                // leads to another one.
                record.invalid = false;
                out = Message{id, kWmPaint, 0, 0};
                return true;
            }
        }
        return false;
    }

    // Picks the due timer with the earliest deadline. Timer messages are made here on demand and
    // not queued, so a killed timer leaves none behind.
    bool PopTimer(Message& out) {
        const int64_t now = NowMs();
        auto due = timers.end();
        for (auto it = timers.begin(); it != timers.end(); ++it) {
            if (it->deadline <= now &&
                (due == timers.end() || it->deadline < due->deadline ||
                 (it->deadline == due->deadline && it->order < due->order))) {
                due = it;
            }
        }
        if (due == timers.end()) {
            return false;
        }
        out = Message{due->window, kWmTimer, due->id, 0};
        if (due->periodic) {
            // A late timer does not catch up tick by tick: with an interval of 100 and a deadline
            // of 1000, popped at 1350, the next deadline is max(1100, 1351) = 1351. Being at least
            // 1 ms ahead, it cannot be due again within the same millisecond, even with an
            // interval of 0.
            due->deadline = std::max(due->deadline + due->intervalMs, now + 1);
            // A fresh number puts it behind other timers with the same deadline, so they take
            // turns.
            due->order = ++timerOrder;
        } else {
            timers.erase(due);
        }
        return true;
    }

    // Milliseconds until the earliest timer, 0 if it is overdue, and -1 without timers, which poll
    // takes as no limit.
    int WaitTimeoutMs() const {
        if (timers.empty()) {
            return -1;
        }
        int64_t next = INT64_MAX;
        for (const Timer& t : timers) {
            next = std::min(next, t.deadline);
        }
        return static_cast<int>(std::clamp<int64_t>(next - NowMs(), 0, INT_MAX));
    }

    void Wait() {
        XFlush(display);
        // Events that Xlib has already read into its own queue no longer make the socket readable,
        // so poll would sleep on them.
        if (XPending(display) > 0) {
            return;
        }
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {eventFd, POLLIN, 0}};
        poll(fds, 2, WaitTimeoutMs());
        // One read resets the eventfd's counter however many writes it took; GetMessage empties
        // the queue before it waits again.
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            (void)!read(eventFd, &count, sizeof count);
        }
    }

    void PumpEvents() {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            // The input method takes the keys of a sequence it composes.
            if (XFilterEvent(&event, None)) {
                continue;
            }
            Translate(event);
        }
    }

    void Post(WindowId window, uint32_t message, uintptr_t w, intptr_t l) {
        Enqueue(Message{window, message, w, l}, {});
    }

    // Every window hears of a new dpi, both halves of w holding it.
    void NoteDpiChange() {
        const int now = CurrentDpi(display, root);
        if (now == dpi) {
            return;
        }
        dpi = now;
        // For 144 dpi, w is 144 << 16 | 144 = 0x00900090.
        const uintptr_t both = static_cast<uintptr_t>(now) << 16 | static_cast<uintptr_t>(now);
        for (const auto& [id, record] : windows) {
            Post(id, kWmDpiChanged, both, 0);
        }
    }

    // The counter starts at 0 and the descriptor is set before the handlers go in, so the first
    // signal already finds both ready.
    void TakeTerminationSignals(WindowId window) {
        signalWindow = window;
        g_terminationSignals.store(0);
        g_signalWakeFd.store(eventFd);
        struct sigaction action {};
        action.sa_handler = OnTerminationSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (int signal : kTerminationSignals) {
            sigaction(signal, &action, nullptr);
        }
    }

    // Restores the default action, with which either signal ends the process at once. It has to
    // run before the eventfd is closed, since the handler writes to it. Does nothing if no window
    // here takes the signals.
    void ReleaseTerminationSignals() {
        if (!signalWindow) {
            return;
        }
        signalWindow = 0;
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (int signal : kTerminationSignals) {
            sigaction(signal, &action, nullptr);
        }
        g_signalWakeFd.store(-1);
    }

    // The exchange takes the count and clears it in one step; several signals since the last turn
    // give one message.
    void PostTerminationSignals() {
        if (signalWindow && g_terminationSignals.exchange(0) > 0) {
            Post(signalWindow, kWmEndSession, 0, 0);
        }
    }

    void Translate(const XEvent& event);
    void TranslateButton(const XButtonEvent& e, bool press);
    void TranslateKey(XKeyEvent e, XIC ic);
};

// Turns an X event into posted messages or flags on the window's record; the procedures see them
// later, through GetMessage. Events for unknown windows, such as one just destroyed, are dropped.
void WindowSystem::Impl::Translate(const XEvent& event) {
    // The root window has no record, so this has to be checked before the lookup.
    if (event.type == PropertyNotify && event.xproperty.window == root &&
        event.xproperty.atom == XA_RESOURCE_MANAGER) {
        NoteDpiChange();
        return;
    }
    const WindowId window = event.xany.window;
    auto it = windows.find(window);
    if (it == windows.end()) {
        return;
    }
    WindowRecord& record = it->second;
    switch (event.type) {
        case Expose:
            record.invalid = true;
            break;
        case ConfigureNotify:
            // A plain move, or a configure to the size already known, posts nothing. The record is
            // updated now, so ClientRect may already give the new size while kWmSize still waits
            // in the queue.
            if (event.xconfigure.width != record.width ||
                event.xconfigure.height != record.height) {
                record.width = event.xconfigure.width;
                record.height = event.xconfigure.height;
                Post(window, kWmSize, 0, MakePointParam(record.width, record.height));
            }
            break;
        case MotionNotify:
            Post(window, kWmMouseMove, 0, MakePointParam(event.xmotion.x, event.xmotion.y));
            break;
        case ButtonPress:
        case ButtonRelease:
            TranslateButton(event.xbutton, event.type == ButtonPress);
            break;
        case KeyPress:
            TranslateKey(event.xkey, record.ic);
            break;
        case LeaveNotify:
            // One leave message for each arming by TrackMouseLeave; crossings caused by a grab
            // starting or ending have another mode and leave the request armed.
            if (record.trackLeave && event.xcrossing.mode == NotifyNormal) {
                record.trackLeave = false;
                Post(window, kWmMouseLeave, 0, 0);
            }
            break;
        case FocusIn:
        case FocusOut:
            if (record.ic) {
                if (event.type == FocusIn) {
                    XSetICFocus(record.ic);
                } else {
                    XUnsetICFocus(record.ic);
                }
            }
            // Focus moved by a grab, or following the pointer while no
            // window holds it, says nothing about activation; a popup holds
            // the keyboard, so it is left only by a click elsewhere.
            if ((event.xfocus.mode == NotifyNormal || event.xfocus.mode == NotifyWhileGrabbed) &&
                event.xfocus.detail != NotifyPointer && event.xfocus.detail != NotifyPointerRoot &&
                event.xfocus.detail != NotifyDetailNone &&
                !(event.type == FocusOut && window == popup)) {
                const bool in = event.type == FocusIn;
                Post(window, kWmActivate, in ? kWaActive : kWaInactive, 0);
                Post(window, in ? kWmSetFocus : kWmKillFocus, 0, 0);
            }
            break;
        case ClientMessage:
            if (event.xclient.message_type == messageAtom) {
                Post(window, static_cast<uint32_t>(event.xclient.data.l[0]),
                     static_cast<uintptr_t>(event.xclient.data.l[1]),
                     static_cast<intptr_t>(event.xclient.data.l[2]));
            } else if (event.xclient.message_type == protocols &&
                       static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) {
                Post(window, kWmClose, 0, 0);
            }
            break;
        default:
            break;
    }
}

void WindowSystem::Impl::TranslateButton(const XButtonEvent& e, bool press) {
    const WindowId window = e.window;
    const WindowRecord& record = windows[window];
    // A popup's pointer grab reports presses anywhere on the screen relative to the popup, so the
    // coordinates may lie outside it. In a popup 200 wide, x = 199 is inside and x = 200 outside;
    // a press outside posts only the inactive kWmActivate and no button message.
    const bool outside = e.x < 0 || e.y < 0 || e.x >= record.width || e.y >= record.height;
    if (press && window == popup && outside) {
        Post(window, kWmActivate, kWaInactive, 0);
        return;
    }
    const intptr_t point = MakePointParam(e.x, e.y);
    const uintptr_t keys =
        ((e.state & ShiftMask) ? kMkShift : 0) | ((e.state & ControlMask) ? kMkControl : 0);
    switch (e.button) {
        case Button1:
            Post(window, press ? kWmLButtonDown : kWmLButtonUp, keys, point);
            break;
        case Button3:
            Post(window, press ? kWmRButtonDown : kWmRButtonUp, keys, point);
            break;
        // X reports a notch of the wheel as a press and a release of button 4 (up) or 5 (down);
        // the press alone is counted.
        case Button4:
        case Button5:
            if (press) {
                const int16_t delta = e.button == Button4 ? kWheelDelta : -kWheelDelta;
                // A step down is -120, in 16 bits 0xFF88, so w becomes 0xFF880000; the cast
                // through uint16_t keeps the sign out of the bits above.
                Post(window, kWmMouseWheel,
                     static_cast<uintptr_t>(static_cast<uint16_t>(delta)) << 16, point);
            }
            break;
        default:
            break;
    }
}

// Posts the key first, then what it typed. Shift+a through an input context gives kWmKeyDown with
// 0x41 and kKeyShift, then kWmChar with 0x41; text committed without a key symbol gives characters
// alone. The event is a copy because the lookup functions take it as non-const.
void WindowSystem::Impl::TranslateKey(XKeyEvent e, XIC ic) {
    KeySym keysym = NoSymbol;
    const std::string text = LookUpKey(e, ic, &keysym);
    const uint32_t vk = VirtualKeyForKeysym(keysym);
    if (vk) {
        const intptr_t modifiers =
            ((e.state & ShiftMask) ? kKeyShift : 0) | ((e.state & ControlMask) ? kKeyControl : 0);
        Post(e.window, kWmKeyDown, vk, modifiers);
    }
    if (ic) {
        // Control characters such as the 0x01 of Ctrl+A are filtered out here, so such a key
        // arrives as kWmKeyDown only.
        for (uint32_t character : TypedCharacters(text)) {
            Post(e.window, kWmChar, character, 0);
        }
    } else if (const uint32_t character = CharacterForKeysym(keysym, !text.empty())) {
        Post(e.window, kWmChar, character, 0);
    }
}

WindowSystem::WindowSystem() : impl_(std::make_unique<Impl>()) {}

Result<std::unique_ptr<WindowSystem>> WindowSystem::Open() {
    if (t_current) {
        return Error{"this thread already has a window system"};
    }
    auto connection = x11::Connection::Open();
    if (!connection) {
        return Error{"cannot open the X display"};
    }
    std::unique_ptr<WindowSystem> system(new WindowSystem());
    Impl& impl = *system->impl_;
    impl.display = connection->display();
    impl.root = connection->root();
    impl.connection = std::move(connection);
    impl.eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    impl.messageAtom = MessageAtom(impl.display);
    impl.protocols = XInternAtom(impl.display, "WM_PROTOCOLS", False);
    impl.deleteWindow = XInternAtom(impl.display, "WM_DELETE_WINDOW", False);
    impl.gc = XCreateGC(impl.display, impl.root, 0, nullptr);
    impl.im = OpenInputMethod(impl.display);
    // The desktop's resources (Xft.dpi) live on the root window.
    XSelectInput(impl.display, impl.root, PropertyChangeMask);
    // Read after PropertyChangeMask is selected, so a change from here on arrives as an event.
    impl.dpi = CurrentDpi(impl.display, impl.root);
    t_current = system.get();
    return system;
}

WindowSystem* WindowSystem::ForThisThread() {
    return t_current;
}

// Tears down without calling a window procedure; no kWmDestroy is sent. The windows leave the
// registry first, after which no other thread can reach this queue or its eventfd. Input contexts
// go before the input method they belong to, and the connection is released last, together with
// impl_.
WindowSystem::~WindowSystem() {
    impl_->ReleaseTerminationSignals();
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        for (const auto& [id, record] : impl_->windows) {
            Registry().erase(id);
        }
    }
    for (const auto& [id, record] : impl_->windows) {
        if (record.ic) {
            XDestroyIC(record.ic);
        }
        XDestroyWindow(impl_->display, id);
    }
    impl_->windows.clear();
    if (impl_->im) {
        XCloseIM(impl_->im);
    }
    {
        std::lock_guard<std::mutex> lock(impl_->queueMutex);
        impl_->queue.clear();
    }
    impl_->inFlight.clear();
    if (impl_->gc) {
        XFreeGC(impl_->display, impl_->gc);
    }
    XSync(impl_->display, False);
    if (impl_->eventFd >= 0) {
        close(impl_->eventFd);
    }
    if (t_current == this) {
        t_current = nullptr;
    }
}

namespace {

void SetAtomProperty(Display* d, Window w, const char* property, std::vector<Atom> values) {
    XChangeProperty(d, w, XInternAtom(d, property, False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
}

void SetUtf8Title(Display* d, Window w, std::string_view title) {
    // A string_view need not end in a null, which XStoreName requires.
    const std::string text(title);
    XStoreName(d, w, text.c_str());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False),
                    XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
}

// What a window manager reads: class, type, state, owner and position.
void DescribeToWindowManager(Display* d, Window w, const WindowStyle& style, Atom deleteWindow) {
    XClassHint hint{};
    std::string name = style.className;
    hint.res_name = name.data();
    hint.res_class = name.data();
    XSetClassHint(d, w, &hint);
    SetUtf8Title(d, w, style.title);
    Atom protocols[] = {deleteWindow};
    // Without WM_DELETE_WINDOW a manager would cut the client's connection on close instead of
    // sending the message that becomes kWmClose.
    XSetWMProtocols(d, w, protocols, 1);
    if (style.owner) {
        XSetTransientForHint(d, w, style.owner);
    }
    // The kind decides before toolWindow: a dialog that is also a tool window is typed DIALOG but
    // still gets SKIP_TASKBAR below.
    const char* type = style.kind == WindowKind::kDialog    ? "_NET_WM_WINDOW_TYPE_DIALOG"
                       : style.kind == WindowKind::kPopup   ? "_NET_WM_WINDOW_TYPE_POPUP_MENU"
                       : style.kind == WindowKind::kTooltip ? "_NET_WM_WINDOW_TYPE_TOOLTIP"
                       : style.toolWindow                   ? "_NET_WM_WINDOW_TYPE_UTILITY"
                                                            : "_NET_WM_WINDOW_TYPE_NORMAL";
    SetAtomProperty(d, w, "_NET_WM_WINDOW_TYPE", {XInternAtom(d, type, False)});
    std::vector<Atom> states;
    if (style.topmost) {
        states.push_back(XInternAtom(d, "_NET_WM_STATE_ABOVE", False));
    }
    if (style.toolWindow) {
        states.push_back(XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False));
    }
    // Set before the window is mapped, while a client may still write this property itself; for a
    // mapped window the manager has to be asked.
    if (!states.empty()) {
        SetAtomProperty(d, w, "_NET_WM_STATE", states);
    }
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = style.rect.x;
    size.y = style.rect.y;
    size.width = style.rect.width;
    size.height = style.rect.height;
    XSetWMNormalHints(d, w, &size);
}

}  // namespace

// Returns 0 if the window could not be made or its procedure destroyed it during kWmCreate. The
// record and the registry entry exist before kWmCreate is sent, so the procedure can already set
// timers, post messages and read the size.
WindowId WindowSystem::CreateWindow(const WindowStyle& style, WindowProc proc) {
    Impl& impl = *impl_;
    XSetWindowAttributes attributes{};
    attributes.event_mask = kEventMask;
    // Popups and tooltips bypass the window manager, which neither frames nor places them.
    attributes.override_redirect =
        style.kind == WindowKind::kPopup || style.kind == WindowKind::kTooltip ? True : False;
    attributes.background_pixmap = None;  // the window paints every pixel itself
    // X refuses a window of zero width or height, hence the least of 1.
    const Window w = XCreateWindow(impl.display, impl.root, style.rect.x, style.rect.y,
                                   static_cast<unsigned>(std::max(1, style.rect.width)),
                                   static_cast<unsigned>(std::max(1, style.rect.height)), 0,
                                   CopyFromParent, InputOutput, CopyFromParent,
                                   CWEventMask | CWOverrideRedirect | CWBackPixmap, &attributes);
    if (!w) {
        return 0;
    }
    DescribeToWindowManager(impl.display, w, style, impl.deleteWindow);
    WindowRecord record;
    record.proc = std::make_shared<WindowProc>(std::move(proc));
    record.ic = CreateInputContext(impl.display, impl.im, w);
    record.width = std::max(1, style.rect.width);
    record.height = std::max(1, style.rect.height);
    impl.windows[w] = std::move(record);
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        Registry()[w] = &impl;
    }
    SendMessage(w, kWmCreate, 0, 0);
    if (IsWindow(w) && style.visible) {
        Show(w, true);
    }
    return IsWindow(w) ? w : 0;
}

// The procedure gets kWmDestroy while the window still exists. Then the registry entry goes before
// the queue is emptied: in the other order a thread could post in between and leave a message
// behind. The X window goes last, after its grabs, timers and input context.
bool WindowSystem::DestroyWindow(WindowId window) {
    Impl& impl = *impl_;
    if (!IsWindow(window)) {
        return false;
    }
    SendMessage(window, kWmDestroy, 0, 0);
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        Registry().erase(window);
    }
    impl.DropQueuedFor(window);
    impl.timers.erase(std::remove_if(impl.timers.begin(), impl.timers.end(),
                                     [&](const Timer& t) { return t.window == window; }),
                      impl.timers.end());
    if (impl.popup == window) {
        ReleasePopupGrab();
    }
    if (capture_ == window) {
        ReleaseCapture();
    }
    if (focus_ == window) {
        focus_ = 0;
    }
    if (impl.signalWindow == window) {
        impl.ReleaseTerminationSignals();
    }
    if (XIC ic = impl.windows[window].ic) {
        XDestroyIC(ic);
    }
    impl.windows.erase(window);
    XDestroyWindow(impl.display, window);
    XFlush(impl.display);
    return true;
}

bool WindowSystem::IsWindow(WindowId window) const {
    return impl_->windows.count(window) > 0;
}

void WindowSystem::SetUserData(WindowId window, void* data) {
    auto it = impl_->windows.find(window);
    if (it != impl_->windows.end()) {
        it->second.userData = data;
    }
}

void* WindowSystem::UserData(WindowId window) const {
    auto it = impl_->windows.find(window);
    return it == impl_->windows.end() ? nullptr : it->second.userData;
}

// Blocks until a message is ready and returns false only after PostQuitMessage. The quit flag is
// checked first and is not reset, so messages still queued are not delivered and nested loops end
// one after another.
bool WindowSystem::GetMessage(Message& message, int* quitCode) {
    Impl& impl = *impl_;
    for (;;) {
        if (impl.quit) {
            if (quitCode) {
                *quitCode = impl.quitCode;
            }
            return false;
        }
        impl.PumpEvents();
        impl.PostTerminationSignals();
        // Posted and input messages first, then paints, then timers.
        if (impl.PopQueued(message) || impl.PopPaint(message) || impl.PopTimer(message)) {
            return true;
        }
        impl.Wait();
    }
}

// Pairs with GetMessage: a payload stays in inFlight until its message is dispatched, so a message
// that is skipped keeps its payload until the window system is destroyed.
intptr_t WindowSystem::DispatchMessage(const Message& message) {
    OwnedPayload payload;
    auto held = impl_->inFlight.find(message.l);
    if (held != impl_->inFlight.end()) {
        payload = std::move(held->second);
        impl_->inFlight.erase(held);
    }
    if (message.message == kWmTimer && !IsWindow(message.window)) {
        return 0;
    }
    return SendMessage(message.window, message.message, message.w, message.l);
    // The payload is freed here, after the procedure.
}

// Calls the procedure directly on this thread, past the queue. Returns 0 for a window that is not
// one of this window system's. The iterator is not used after the call, since the procedure may
// add or remove windows.
intptr_t WindowSystem::SendMessage(WindowId window, uint32_t message, uintptr_t w, intptr_t l) {
    auto it = impl_->windows.find(window);
    if (it == impl_->windows.end()) {
        return 0;
    }
    // Held by a copy: the procedure may destroy its own window.
    std::shared_ptr<WindowProc> proc = it->second.proc;
    return (*proc)(window, message, w, l);
}

intptr_t WindowSystem::DefaultProc(WindowId window, uint32_t message, uintptr_t, intptr_t) {
    if (message == kWmClose || message == kWmEndSession) {
        DestroyWindow(window);
    }
    return 0;
}

void WindowSystem::PostQuitMessage(int code) {
    impl_->quit = true;
    impl_->quitCode = code;
}

// Dispatches for all windows of the thread, not just this one. True when done() holds or the
// window is gone, false on quit, which the outer loop then sees too. done() is asked after each
// message, so a change that brings no message goes unnoticed until the next one.
bool WindowSystem::RunModalLoop(WindowId window, const std::function<bool()>& done) {
    Message message;
    while (!done() && IsWindow(window)) {
        if (!GetMessage(message)) {
            return false;
        }
        DispatchMessage(message);
    }
    return true;
}

bool WindowSystem::DeliverTerminationSignals(WindowId window) {
    if (!IsWindow(window)) {
        return false;
    }
    impl_->TakeTerminationSignals(window);
    return true;
}

bool WindowSystem::SetTimer(WindowId window, uintptr_t id, uint32_t intervalMs, bool periodic) {
    if (!IsWindow(window)) {
        return false;
    }
    // Setting an id again replaces the timer, with a fresh deadline, rather than adding a second
    // one.
    KillTimer(window, id);
    impl_->timers.push_back(
        Timer{window, id, intervalMs, periodic, NowMs() + intervalMs, ++impl_->timerOrder});
    return true;
}

bool WindowSystem::KillTimer(WindowId window, uintptr_t id) {
    auto& timers = impl_->timers;
    const size_t before = timers.size();
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const Timer& t) { return t.window == window && t.id == id; }),
                 timers.end());
    return timers.size() != before;
}

void WindowSystem::Invalidate(WindowId window) {
    auto it = impl_->windows.find(window);
    if (it != impl_->windows.end()) {
        it->second.invalid = true;
    }
}

// Draws the pixels straight to the window from its top left corner. They have to be in the layout
// of the default visual, with rows stride bytes apart; XPutImage has copied them when it returns,
// so the caller may reuse the buffer.
void WindowSystem::Present(WindowId window, const uint8_t* pixels, int width, int height,
                           int stride) {
    if (!IsWindow(window) || !pixels || width <= 0 || height <= 0) {
        return;
    }
    Display* d = impl_->display;
    const int screen = DefaultScreen(d);
    XImage* image =
        XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0,
                     reinterpret_cast<char*>(const_cast<uint8_t*>(pixels)),
                     static_cast<unsigned>(width), static_cast<unsigned>(height), 32, stride);
    if (!image) {
        return;
    }
    XPutImage(d, window, impl_->gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    // XDestroyImage frees the data pointer it finds, so it must find none.
    image->data = nullptr;  // the caller's pixels
    XDestroyImage(image);
    XFlush(d);
}

bool WindowSystem::Show(WindowId window, bool visible) {
    if (!IsWindow(window)) {
        return false;
    }
    if (visible) {
        XMapRaised(impl_->display, window);
    } else {
        XUnmapWindow(impl_->display, window);
    }
    XFlush(impl_->display);
    return true;
}

// The record's size is left as it is; it changes with the ConfigureNotify that answers the
// request, which also posts kWmSize.
bool WindowSystem::MoveWindow(WindowId window, const Rect& rect) {
    if (!IsWindow(window) || rect.width <= 0 || rect.height <= 0) {
        return false;
    }
    XMoveResizeWindow(impl_->display, window, rect.x, rect.y, static_cast<unsigned>(rect.width),
                      static_cast<unsigned>(rect.height));
    XFlush(impl_->display);
    return true;
}

// Asks the server, in root coordinates, since a window manager's frame makes the window's own x
// and y relative to that frame. Empty on failure.
Rect WindowSystem::WindowRect(WindowId window) const {
    Display* d = impl_->display;
    XWindowAttributes attributes{};
    Window child = 0;
    int x = 0, y = 0;
    if (!IsWindow(window) || !XGetWindowAttributes(d, window, &attributes) ||
        !XTranslateCoordinates(d, window, impl_->root, 0, 0, &x, &y, &child)) {
        return {};
    }
    return Rect{x, y, attributes.width, attributes.height};
}

Rect WindowSystem::ClientRect(WindowId window) const {
    auto it = impl_->windows.find(window);
    return it == impl_->windows.end() ? Rect{} : Rect{0, 0, it->second.width, it->second.height};
}

void WindowSystem::SetTitle(WindowId window, std::string_view title) {
    if (IsWindow(window)) {
        SetUtf8Title(impl_->display, window, title);
        XFlush(impl_->display);
    }
}

// With owner_events False, pointer events go to this window wherever the pointer is, in its
// coordinates. A refused grab leaves capture_ as it was.
bool WindowSystem::SetCapture(WindowId window) {
    if (!IsWindow(window)) {
        return false;
    }
    const int status = XGrabPointer(
        impl_->display, window, False,
        ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask,
        GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (status == GrabSuccess) {
        capture_ = window;
    }
    return status == GrabSuccess;
}

void WindowSystem::ReleaseCapture() {
    XUngrabPointer(impl_->display, CurrentTime);
    XFlush(impl_->display);
    capture_ = 0;
}

void WindowSystem::TrackMouseLeave(WindowId window) {
    auto it = impl_->windows.find(window);
    if (it != impl_->windows.end()) {
        it->second.trackLeave = true;
    }
}

bool WindowSystem::SetFocus(WindowId window) {
    if (!IsWindow(window)) {
        return false;
    }
    XSetInputFocus(impl_->display, window, RevertToParent, CurrentTime);
    XFlush(impl_->display);
    focus_ = window;
    return true;
}

bool WindowSystem::SetForeground(WindowId window) {
    if (!IsWindow(window)) {
        return false;
    }
    XRaiseWindow(impl_->display, window);
    XSync(impl_->display, False);
    return SetFocus(window);
}

// Takes pointer and keyboard together or not at all, and blocks the thread for up to about 20 * 10
// = 200 ms while it tries. The XSync lets the server handle a preceding map request, since a grab
// on a window that is not viewable is refused.
bool WindowSystem::GrabForPopup(WindowId window) {
    if (!IsWindow(window)) {
        return false;
    }
    Display* d = impl_->display;
    XSync(d, False);
    for (int attempt = 0; attempt < kGrabAttempts; ++attempt) {
        const bool pointer =
            XGrabPointer(d, window, False,
                         ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                             LeaveWindowMask,
                         GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
        const bool keyboard = XGrabKeyboard(d, window, True, GrabModeAsync, GrabModeAsync,
                                            CurrentTime) == GrabSuccess;
        if (pointer && keyboard) {
            impl_->popup = window;
            capture_ = window;
            return true;
        }
        // One of the two may have been granted; keeping it would hold input back from other
        // clients.
        XUngrabPointer(d, CurrentTime);
        XUngrabKeyboard(d, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(kGrabRetryPause);
    }
    return false;
}

void WindowSystem::ReleasePopupGrab() {
    XUngrabPointer(impl_->display, CurrentTime);
    XUngrabKeyboard(impl_->display, CurrentTime);
    XFlush(impl_->display);
    // Compared before popup is cleared below; a capture held by another window keeps its entry.
    if (capture_ == impl_->popup) {
        capture_ = 0;
    }
    impl_->popup = 0;
}

bool WindowSystem::PointerPosition(int& x, int& y) const {
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned int mask = 0;
    return XQueryPointer(impl_->display, impl_->root, &root, &child, &x, &y, &wx, &wy, &mask);
}

namespace {

// Reads the first four values, the area of the first desktop: x, y, width and height. An area
// without size is refused, so the caller goes on to its next source.
bool NetWorkArea(Display* d, Window root, Rect& area) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(d, "_NET_WORKAREA", True);
    if (property == None ||
        XGetWindowProperty(d, root, property, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) != Success ||
        !data) {
        return false;
    }
    const bool ok = format == 32 && count >= 4;
    if (ok) {
        const long* values = reinterpret_cast<const long*>(data);
        area = Rect{static_cast<int>(values[0]), static_cast<int>(values[1]),
                    static_cast<int>(values[2]), static_cast<int>(values[3])};
    }
    XFree(data);
    return ok && area.width > 0 && area.height > 0;
}

// 0 inside the rectangle. right() and bottom() lie just outside it: with right() at 1920, x = 1919
// gives a dx of 0, 1920 gives 1 and 1930 gives 11.
long DistanceSquared(const Rect& r, int x, int y) {
    const long dx = x < r.x ? r.x - x : (x >= r.right() ? x - r.right() + 1 : 0);
    const long dy = y < r.y ? r.y - y : (y >= r.bottom() ? y - r.bottom() + 1 : 0);
    return dx * dx + dy * dy;
}

bool MonitorNear(Display* d, Window root, int x, int y, Rect& area) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &count);
    if (!monitors) {
        return false;
    }
    long best = -1;
    for (int i = 0; i < count; ++i) {
        const Rect r{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
        const long distance = DistanceSquared(r, x, y);
        // The first monitor wins a tie; best stays -1 if the list is empty, which makes the result
        // false.
        if (best < 0 || distance < best) {
            best = distance;
            area = r;
        }
    }
    XRRFreeMonitors(monitors);
    return best >= 0;
}

}  // namespace

// The point counts only where the monitors are asked, that is, where no usable work area is
// published; the whole screen is the last resort.
Rect WindowSystem::WorkAreaNear(int x, int y) const {
    Display* d = impl_->display;
    Rect area;
    if (NetWorkArea(d, impl_->root, area) || MonitorNear(d, impl_->root, x, y, area)) {
        return area;
    }
    const int screen = DefaultScreen(d);
    return Rect{0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)};
}

int WindowSystem::Dpi() const {
    return CurrentDpi(impl_->display, impl_->root);
}

namespace detail {

bool PostWithPayload(WindowId window, uint32_t message, uintptr_t w, void* payload,
                     PayloadDeleter deleter) {
    // Takes ownership at once, on failure too. Declared before the lock, it is destroyed after the
    // unlock, so a deleter called on failure may itself post a message.
    OwnedPayload owned(payload, deleter);
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = Registry().find(window);
    // Only windows of this process qualify, as an address means nothing in another one.
    if (it == Registry().end()) {
        return false;  // the payload goes with `owned`
    }
    const intptr_t l = reinterpret_cast<intptr_t>(payload);
    // Queued under the registry mutex, which keeps the window's system from being torn down in the
    // middle.
    it->second->Enqueue(Message{window, message, w, l}, std::move(owned));
    return true;
}

}  // namespace detail

// A window of this process gets the message straight into its queue; for other windows it becomes
// a client message. The registry lock is released before the sender's is taken, so the two are
// never held together.
bool PostMessage(WindowId window, uint32_t message, uintptr_t w, intptr_t l) {
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        auto it = Registry().find(window);
        if (it != Registry().end()) {
            it->second->Enqueue(Message{window, message, w, l}, {});
            return true;
        }
    }
    std::lock_guard<std::mutex> lock(g_senderMutex);
    x11::Connection* connection = SenderConnection();
    if (!connection || window == 0) {
        return false;
    }
    Display* d = connection->display();
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, window, &attributes)) {
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = MessageAtom(d);
    // Format 32 carries 32 bits of each value between processes, so w and l must fit in them.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(message);
    event.xclient.data.l[1] = static_cast<long>(w);
    event.xclient.data.l[2] = static_cast<long>(l);
    // With an empty event mask the event goes to the client that created the window, whatever it
    // selected.
    const Status sent = XSendEvent(d, window, False, NoEventMask, &event);
    XSync(d, False);
    return sent != 0;
}

// The first match in FindInTree's order, or 0; windows of this process are found too.
WindowId FindWindowByClass(std::string_view className) {
    std::lock_guard<std::mutex> lock(g_senderMutex);
    x11::Connection* connection = SenderConnection();
    if (!connection) {
        return 0;
    }
    return FindInTree(connection->display(), connection->root(), className);
}

}  // namespace marlune::platform
