// The CLIPBOARD selection owned from the caller's event loop. Whole targets
// up to kIncrChunkBytes go in one property; larger ones, and every target
// given in pieces, go by INCR: the requestor deletes the property to ask for
// the next piece, and an empty piece ends the transfer.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "platform/clipboard/selection_owner.h"
#include "platform/x11/x11_connection.h"

namespace marlune::platform {

namespace {

constexpr char kSequenceProperty[] = "_MARLUNE_CLIPBOARD_SEQ";
constexpr char kStampProperty[] = "_MARLUNE_TIMESTAMP";
// Well below the server's largest request (16 MiB with BIG-REQUESTS).
constexpr size_t kIncrChunkBytes = 256 * 1024;
// A requestor that takes no piece for this long is given up.
constexpr uint64_t kIncrStallMs = 30000;
// How long taking the selection waits for the server's time stamp.
constexpr uint64_t kStampWaitMs = 1000;
// How often a transfer whose next piece is not ready is asked again.
constexpr int kPendingPollMs = 20;

uint64_t NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

struct Transfer {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    std::unique_ptr<SelectionPieces> pieces;
    bool waiting = false;   // the requestor deleted the property: it wants a piece
    bool finished = false;  // the closing empty piece was sent
    uint64_t lastMs = 0;
};

// Whole bytes sent as pieces.
class WholePieces : public SelectionPieces {
  public:
    explicit WholePieces(std::string bytes) : bytes_(std::move(bytes)) {}
    uint64_t size() override { return bytes_.size(); }
    Result Next(std::string& piece) override {
        if (at_ >= bytes_.size()) {
            return Result::kEnd;
        }
        const size_t n = std::min(kIncrChunkBytes, bytes_.size() - at_);
        piece.assign(bytes_, at_, n);
        at_ += n;
        return Result::kPiece;
    }

  private:
    std::string bytes_;
    size_t at_ = 0;
};

class X11SelectionOwner : public SelectionOwner {
  public:
    explicit X11SelectionOwner(std::unique_ptr<x11::Connection> conn) : conn_(std::move(conn)) {
        Display* d = conn_->display();
        XSetWindowAttributes attrs{};
        attrs.event_mask = PropertyChangeMask;
        window_ = XCreateWindow(d, conn_->root(), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                CopyFromParent, CWEventMask, &attrs);
        clipboard_ = XInternAtom(d, "CLIPBOARD", False);
        targets_ = XInternAtom(d, "TARGETS", False);
        timestamp_ = XInternAtom(d, "TIMESTAMP", False);
        incr_ = XInternAtom(d, "INCR", False);
        sequence_ = XInternAtom(d, kSequenceProperty, False);
        stamp_ = XInternAtom(d, kStampProperty, False);
        // The change count lives on the root window.
        XSelectInput(d, conn_->root(), PropertyChangeMask);
        XFlush(d);
    }

    ~X11SelectionOwner() override {
        Display* d = conn_->display();
        for (Transfer& t : transfers_) {
            XSelectInput(d, t.requestor, NoEventMask);
        }
        if (contents_ && XGetSelectionOwner(d, clipboard_) == window_) {
            XSetSelectionOwner(d, clipboard_, None, ownTime_);
        }
        XDestroyWindow(d, window_);
        XFlush(d);
    }

    int fd() const override { return ConnectionNumber(conn_->display()); }

    bool Take(std::shared_ptr<SelectionContents> contents) override {
        Display* d = conn_->display();
        const Time t = ServerTime();
        XSetSelectionOwner(d, clipboard_, window_, t);
        if (XGetSelectionOwner(d, clipboard_) != window_) {
            return false;
        }
        DropTransfers();
        contents_ = std::move(contents);
        ownTime_ = t;
        XFlush(d);
        return true;
    }

    bool Release() override {
        Display* d = conn_->display();
        DropTransfers();
        contents_.reset();
        if (XGetSelectionOwner(d, clipboard_) == window_) {
            XSetSelectionOwner(d, clipboard_, None, ownTime_);
        }
        const bool released = XGetSelectionOwner(d, clipboard_) != window_;
        XFlush(d);
        return released;
    }

    const SelectionContents* owned() const override { return contents_.get(); }

    bool Dispatch(bool* lost) override {
        Display* d = conn_->display();
        if (lost != nullptr) {
            *lost = false;
        }
        while (!conn_->lost() && XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            Handle(ev, lost);
        }
        ContinueTransfers();
        XFlush(d);
        return !conn_->lost();
    }

    int NextTimeoutMs() const override {
        if (transfers_.empty()) {
            return -1;
        }
        for (const Transfer& t : transfers_) {
            if (t.waiting) {
                return kPendingPollMs;
            }
        }
        return static_cast<int>(kIncrStallMs);
    }

    uint32_t SequenceNumber() override {
        Display* d = conn_->display();
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        uint32_t value = 0;
        if (XGetWindowProperty(d, conn_->root(), sequence_, 0, 1, False, XA_CARDINAL, &type,
                               &format, &items, &after, &data) == Success &&
            data != nullptr) {
            if (format == 32 && items == 1) {
                value = static_cast<uint32_t>(*reinterpret_cast<long*>(data));
            }
            XFree(data);
        }
        return value;
    }

    uint32_t WaitSequenceAfter(uint32_t before, int timeoutMs) override {
        Display* d = conn_->display();
        const uint64_t deadline = NowMs() + static_cast<uint64_t>(std::max(timeoutMs, 0));
        for (;;) {
            const uint32_t now = SequenceNumber();
            if (now != before) {
                return now;
            }
            if (!WaitForEvent(deadline)) {
                return now;
            }
            // Requests that arrive meanwhile are answered as usual.
            while (XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                Handle(ev, nullptr);
            }
        }
    }

  private:
    bool WaitForEvent(uint64_t deadlineMs) {
        Display* d = conn_->display();
        while (XPending(d) == 0) {
            const uint64_t now = NowMs();
            if (now >= deadlineMs || conn_->lost()) {
                return false;
            }
            pollfd p = {ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, static_cast<int>(deadlineMs - now));
        }
        return true;
    }

    // ICCCM wants a real time for the ownership request: a property change
    // on our own window brings one.
    Time ServerTime() {
        Display* d = conn_->display();
        XChangeProperty(d, window_, stamp_, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XFlush(d);
        const uint64_t deadline = NowMs() + kStampWaitMs;
        while (WaitForEvent(deadline)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == PropertyNotify && ev.xproperty.window == window_ &&
                ev.xproperty.atom == stamp_) {
                return ev.xproperty.time;
            }
            Handle(ev, nullptr);
        }
        return CurrentTime;
    }

    void Handle(XEvent& ev, bool* lost) {
        switch (ev.type) {
            case SelectionRequest:
                Answer(ev.xselectionrequest);
                break;
            case SelectionClear:
                if (ev.xselectionclear.selection == clipboard_ && contents_ &&
                    ev.xselectionclear.time >= ownTime_) {
                    contents_.reset();
                    DropTransfers();
                    if (lost != nullptr) {
                        *lost = true;
                    }
                }
                break;
            case PropertyNotify:
                if (ev.xproperty.state == PropertyDelete) {
                    for (Transfer& t : transfers_) {
                        if (t.requestor == ev.xproperty.window && t.property == ev.xproperty.atom) {
                            t.waiting = true;
                        }
                    }
                }
                break;
            default:
                break;
        }
    }

    void Answer(const XSelectionRequestEvent& req) {
        Display* d = conn_->display();
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = d;
        reply.requestor = req.requestor;
        reply.selection = req.selection;
        reply.target = req.target;
        reply.time = req.time;
        const Atom property = req.property != None ? req.property : req.target;
        reply.property = None;
        if (contents_ && req.selection == clipboard_ &&
            (req.time == CurrentTime || req.time >= ownTime_) &&
            Fill(req.requestor, property, req.target)) {
            reply.property = property;
        }
        XSendEvent(d, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    }

    bool Fill(Window requestor, Atom property, Atom target) {
        Display* d = conn_->display();
        if (target == targets_) {
            std::vector<std::string> names = contents_->Targets();
            std::vector<char*> raw;
            for (std::string& n : names) {
                raw.push_back(n.data());
            }
            std::vector<Atom> atoms(raw.size());
            if (!raw.empty()) {
                XInternAtoms(d, raw.data(), static_cast<int>(raw.size()), False, atoms.data());
            }
            std::vector<long> list = {static_cast<long>(targets_), static_cast<long>(timestamp_)};
            for (Atom a : atoms) {
                list.push_back(static_cast<long>(a));
            }
            XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list.data()),
                            static_cast<int>(list.size()));
            return true;
        }
        if (target == timestamp_) {
            long t = static_cast<long>(ownTime_);
            XChangeProperty(d, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&t), 1);
            return true;
        }
        char* name = XGetAtomName(d, target);
        if (name == nullptr) {
            return false;
        }
        const std::string targetName = name;
        XFree(name);
        std::unique_ptr<SelectionPieces> pieces;
        if (auto bytes = contents_->Bytes(targetName)) {
            if (bytes->size() <= kIncrChunkBytes) {
                XChangeProperty(d, requestor, property, target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(bytes->data()),
                                static_cast<int>(bytes->size()));
                return true;
            }
            pieces = std::make_unique<WholePieces>(std::move(*bytes));
        } else {
            pieces = contents_->Pieces(targetName);
        }
        if (!pieces) {
            return false;
        }
        // In pieces: announce a lower bound of the size; each deletion of
        // the property by the requestor asks for the next piece.
        XSelectInput(d, requestor, PropertyChangeMask);
        long size = static_cast<long>(std::min<uint64_t>(pieces->size(), 0x7FFFFFFF));
        XChangeProperty(d, requestor, property, incr_, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        Transfer t;
        t.requestor = requestor;
        t.property = property;
        t.type = target;
        t.pieces = std::move(pieces);
        t.lastMs = NowMs();
        transfers_.push_back(std::move(t));
        return true;
    }

    // Sends the next piece to every requestor that asked for one and whose
    // piece is ready; gives up stalled requestors.
    void ContinueTransfers() {
        Display* d = conn_->display();
        const uint64_t now = NowMs();
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            Transfer& t = *it;
            if (t.waiting && t.finished) {
                XSelectInput(d, t.requestor, NoEventMask);
                it = transfers_.erase(it);
                continue;
            }
            if (t.waiting) {
                std::string piece;
                const SelectionPieces::Result s = t.pieces->Next(piece);
                if (s != SelectionPieces::Result::kPending) {
                    // A failed source can only end the transfer early: an
                    // empty piece is the one way to finish.
                    if (s != SelectionPieces::Result::kPiece) {
                        piece.clear();
                    }
                    XChangeProperty(d, t.requestor, t.property, t.type, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(piece.data()),
                                    static_cast<int>(piece.size()));
                    t.finished = piece.empty();
                    t.waiting = false;
                    t.lastMs = now;
                }
            } else if (now - t.lastMs > kIncrStallMs) {
                XSelectInput(d, t.requestor, NoEventMask);
                it = transfers_.erase(it);
                continue;
            }
            ++it;
        }
    }

    void DropTransfers() {
        Display* d = conn_->display();
        for (Transfer& t : transfers_) {
            XSelectInput(d, t.requestor, NoEventMask);
        }
        transfers_.clear();
    }

    std::unique_ptr<x11::Connection> conn_;
    Window window_ = None;
    Atom clipboard_ = None, targets_ = None, timestamp_ = None, incr_ = None;
    Atom sequence_ = None, stamp_ = None;
    std::shared_ptr<SelectionContents> contents_;
    Time ownTime_ = CurrentTime;
    std::vector<Transfer> transfers_;
};

}  // namespace

std::unique_ptr<SelectionOwner> MakeX11SelectionOwner(const std::string& display) {
    auto conn = x11::Connection::Open(display.empty() ? nullptr : display.c_str());
    if (!conn) {
        return nullptr;
    }
    return std::make_unique<X11SelectionOwner>(std::move(conn));
}

}  // namespace marlune::platform
