// The CLIPBOARD selection owned from the caller's event loop. Whole targets
// up to kIncrChunkBytes go in one property; larger ones, and every target
// given in pieces, go by INCR: the requestor deletes the property to ask for
// the next piece, and an empty piece ends the transfer. A transfer that has
// begun runs to its end even when the selection passes to other contents
// or another client meanwhile: the paste that started it still reads, and
// its pieces keep what they read from.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>

#include "platform/clipboard/selection_owner.h"
#include "platform/clipboard/x11_selection_support.h"
#include "platform/clock/host_clock.h"
#include "platform/x11/x11_connection.h"

namespace marlune::platform {

namespace {

constexpr char kSequenceProperty[] = "_MARLUNE_CLIPBOARD_SEQ";
constexpr char kStampProperty[] = "_MARLUNE_TIMESTAMP";
constexpr size_t kIncrChunkBytes = kSelectionIncrChunkBytes;
// A requestor that takes no piece for this long is given up.
constexpr uint64_t kIncrStallMs = 30000;
// How long taking the selection waits for the server's time stamp.
constexpr uint64_t kStampWaitMs = 1000;
// How often a transfer whose next piece is not ready is asked again.
constexpr int kPendingPollMs = 20;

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
        contents_ = std::move(contents);
        ownTime_ = t;
        XFlush(d);
        return true;
    }

    bool Release() override {
        Display* d = conn_->display();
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
        return ReadChangeCount(conn_->display(), conn_->root(), sequence_);
    }

    uint32_t WaitSequenceAfter(uint32_t before, int timeoutMs) override {
        Display* d = conn_->display();
        const uint64_t deadline = SelectionNowMs() + static_cast<uint64_t>(std::max(timeoutMs, 0));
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
        return !conn_->lost() && WaitForXEvent(conn_->display(), deadlineMs);
    }

    Time ServerTime() {
        return AcquireServerTime(conn_->display(), window_, stamp_, kStampWaitMs,
                                 [this](XEvent& ev) { Handle(ev, nullptr); });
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
        const Atom property = RequestProperty(req);
        const bool filled = contents_ && req.selection == clipboard_ &&
                            (req.time == CurrentTime || req.time >= ownTime_) &&
                            Fill(req.requestor, property, req.target);
        SendSelectionNotify(conn_->display(), req, filled ? property : None);
    }

    bool Fill(Window requestor, Atom property, Atom target) {
        Display* d = conn_->display();
        if (target == targets_) {
            WriteTargets(d, requestor, property, targets_, timestamp_, contents_->Targets());
            return true;
        }
        if (target == timestamp_) {
            WriteTimestamp(d, requestor, property, ownTime_);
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
                WriteBytes(d, requestor, property, target, bytes->data(), bytes->size());
                return true;
            }
            pieces = std::make_unique<WholePieces>(std::move(*bytes));
        } else {
            pieces = contents_->Pieces(targetName);
        }
        if (!pieces) {
            return false;
        }
        // A requestor that asks again into the same property has given up
        // the transfer it had there.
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

    // Sends the next piece to every requestor that asked for one and whose
    // piece is ready; gives up stalled requestors.
    void ContinueTransfers() {
        Display* d = conn_->display();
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
                    // A failed source can only end the transfer early: an
                    // empty piece is the one way to finish.
                    if (s != SelectionPieces::Result::kPiece) {
                        piece.clear();
                    }
                    WriteBytes(d, t.requestor, t.property, t.type, piece.data(), piece.size());
                    t.finished = piece.empty();
                    t.waiting = false;
                    t.lastMs = now;
                }
            } else if (now - t.lastMs > kIncrStallMs) {
                it = EndTransfer(it);
                continue;
            }
            ++it;
        }
    }

    // The requestor's window stops telling us of its properties only when
    // no other transfer of it still runs.
    std::vector<Transfer>::iterator EndTransfer(std::vector<Transfer>::iterator it) {
        const Window requestor = it->requestor;
        it = transfers_.erase(it);
        if (std::none_of(transfers_.begin(), transfers_.end(),
                         [&](const Transfer& t) { return t.requestor == requestor; })) {
            XSelectInput(conn_->display(), requestor, NoEventMask);
        }
        return it;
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
