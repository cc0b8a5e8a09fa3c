#include "platform/clipboard/x11_selection_support.h"

#include "platform/clock/host_clock.h"

#include <X11/Xatom.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace marlune::platform {

namespace {

constexpr char kStampProperty[] = "_MARLUNE_TIMESTAMP";
// How long taking the selection waits for the server's time stamp.
constexpr uint64_t kStampWaitMs = 1000;

}  // namespace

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

SelectionPieces::Result WholePieces::Next(std::string& piece) {
    if (at_ >= bytes_->size()) {
        return Result::kEnd;
    }
    const size_t n = std::min(kSelectionIncrChunkBytes, bytes_->size() - at_);
    piece.assign(*bytes_, at_, n);
    at_ += n;
    return Result::kPiece;
}

SelectionServer::SelectionServer(Display* d, Window root, uint64_t stallMs)
    : display_(d), stallMs_(stallMs) {
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(d, root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                            CWEventMask, &attrs);
    clipboard_ = XInternAtom(d, "CLIPBOARD", False);
    targets_ = XInternAtom(d, "TARGETS", False);
    timestamp_ = XInternAtom(d, "TIMESTAMP", False);
    incr_ = XInternAtom(d, "INCR", False);
    stamp_ = XInternAtom(d, kStampProperty, False);
}

SelectionServer::~SelectionServer() {
    if (display_ == nullptr) {
        return;  // the window went with the server
    }
    for (const Transfer& t : transfers_) {
        XSelectInput(display_, t.requestor, NoEventMask);
    }
    XDestroyWindow(display_, window_);
    XFlush(display_);
}

std::optional<Time> SelectionServer::Take(const std::function<void(XEvent&)>& other) {
    const Time t = AcquireServerTime(display_, window_, stamp_, kStampWaitMs, other);
    XSetSelectionOwner(display_, clipboard_, window_, t);
    if (!Owns()) {
        return std::nullopt;
    }
    return t;
}

bool SelectionServer::Release(Time ownTime) {
    if (Owns()) {
        XSetSelectionOwner(display_, clipboard_, None, ownTime);
    }
    return !Owns();
}

bool SelectionServer::Owns() const {
    return XGetSelectionOwner(display_, clipboard_) == window_;
}

SelectionServer::Handled SelectionServer::Handle(XEvent& ev, SelectionContents* contents,
                                                 Time ownTime, Time* clearTime) {
    switch (ev.type) {
        case SelectionRequest:
            Answer(ev.xselectionrequest, contents, ownTime);
            return Handled::kServed;
        case SelectionClear:
            if (ev.xselectionclear.selection != clipboard_) {
                return Handled::kOther;
            }
            if (clearTime != nullptr) {
                *clearTime = ev.xselectionclear.time;
            }
            return Handled::kCleared;
        case PropertyNotify: {
            if (ev.xproperty.state != PropertyDelete) {
                return Handled::kOther;
            }
            bool asked = false;
            for (Transfer& t : transfers_) {
                if (t.requestor == ev.xproperty.window && t.property == ev.xproperty.atom) {
                    t.waiting = true;
                    asked = true;
                }
            }
            return asked ? Handled::kServed : Handled::kOther;
        }
        default:
            return Handled::kOther;
    }
}

void SelectionServer::Answer(const XSelectionRequestEvent& request, SelectionContents* contents,
                             Time ownTime) {
    const Atom property = RequestProperty(request);
    const bool filled = contents != nullptr && request.selection == clipboard_ &&
                        (request.time == CurrentTime || request.time >= ownTime) &&
                        Fill(request.requestor, property, request.target, *contents, ownTime);
    SendSelectionNotify(display_, request, filled ? property : None);
}

bool SelectionServer::Fill(Window requestor, Atom property, Atom target,
                           SelectionContents& contents, Time ownTime) {
    Display* d = display_;
    if (target == targets_) {
        WriteTargets(d, requestor, property, targets_, timestamp_, contents.Targets());
        return true;
    }
    if (target == timestamp_) {
        WriteTimestamp(d, requestor, property, ownTime);
        return true;
    }
    char* name = XGetAtomName(d, target);
    if (name == nullptr) {
        return false;
    }
    const std::string targetName = name;
    XFree(name);
    std::unique_ptr<SelectionPieces> pieces;
    if (std::optional<std::string> bytes = contents.Bytes(targetName)) {
        if (bytes->size() <= kSelectionIncrChunkBytes) {
            WriteBytes(d, requestor, property, target, bytes->data(), bytes->size());
            return true;
        }
        pieces =
            std::make_unique<WholePieces>(std::make_shared<const std::string>(std::move(*bytes)));
    } else {
        pieces = contents.Pieces(targetName);
    }
    if (!pieces) {
        return false;
    }
    // A requestor that asks again into the same property has given up the
    // transfer it had there.
    for (auto it = transfers_.begin(); it != transfers_.end();) {
        it = it->requestor == requestor && it->property == property ? EndTransfer(it) : it + 1;
    }
    AnnounceIncr(d, requestor, property, incr_, pieces->size());
    Transfer t;
    t.requestor = requestor;
    t.property = property;
    t.type = target;
    t.pieces = std::move(pieces);
    t.lastMs = SelectionNowMs();
    transfers_.push_back(std::move(t));
    return true;
}

void SelectionServer::ContinueTransfers() {
    const uint64_t now = SelectionNowMs();
    for (auto it = transfers_.begin(); it != transfers_.end();) {
        Transfer& t = *it;
        if (t.waiting && t.finished) {
            it = EndTransfer(it);
            continue;
        }
        if (t.waiting) {
            std::string piece;
            const SelectionPieces::Result s = t.pieces->Next(piece);
            if (s != SelectionPieces::Result::kPending) {
                // A failed source can only end the transfer early: an empty
                // piece is the one way to finish.
                if (s != SelectionPieces::Result::kPiece) {
                    piece.clear();
                }
                WriteBytes(display_, t.requestor, t.property, t.type, piece.data(), piece.size());
                t.finished = piece.empty();
                t.waiting = false;
                t.lastMs = now;
            }
        } else if (now - t.lastMs > stallMs_) {
            it = EndTransfer(it);
            continue;
        }
        ++it;
    }
}

bool SelectionServer::HasWaitingTransfer() const {
    return std::any_of(transfers_.begin(), transfers_.end(),
                       [](const Transfer& t) { return t.waiting; });
}

// The requestor's window stops telling us of its properties only when no
// other transfer of it still runs.
std::vector<SelectionServer::Transfer>::iterator SelectionServer::EndTransfer(
    std::vector<Transfer>::iterator it) {
    const Window requestor = it->requestor;
    it = transfers_.erase(it);
    if (std::none_of(transfers_.begin(), transfers_.end(),
                     [&](const Transfer& t) { return t.requestor == requestor; })) {
        XSelectInput(display_, requestor, NoEventMask);
    }
    return it;
}

}  // namespace marlune::platform
