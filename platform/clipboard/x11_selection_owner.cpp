// The CLIPBOARD selection owned from the caller's event loop; the serving
// of requests and of transfers in pieces is the SelectionServer's.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>

#include "platform/clipboard/selection_owner.h"
#include "platform/clipboard/x11_selection_support.h"
#include "platform/clock/host_clock.h"
#include "platform/x11/x11_connection.h"

namespace marlune::platform {

namespace {

constexpr char kSequenceProperty[] = "_MARLUNE_CLIPBOARD_SEQ";
// A requestor that takes no piece for this long is given up.
constexpr uint64_t kIncrStallMs = 30000;
// How often a transfer whose next piece is not ready is asked again.
constexpr int kPendingPollMs = 20;

class X11SelectionOwner : public SelectionOwner {
  public:
    explicit X11SelectionOwner(std::unique_ptr<x11::Connection> conn)
        : conn_(std::move(conn)), server_(conn_->display(), conn_->root(), kIncrStallMs) {
        Display* d = conn_->display();
        sequence_ = XInternAtom(d, kSequenceProperty, False);
        // The change count lives on the root window.
        XSelectInput(d, conn_->root(), PropertyChangeMask);
        XFlush(d);
    }

    ~X11SelectionOwner() override {
        if (contents_) {
            server_.Release(ownTime_);
        }
    }

    int fd() const override { return ConnectionNumber(conn_->display()); }

    bool Take(std::shared_ptr<SelectionContents> contents) override {
        const std::optional<Time> t = server_.Take([this](XEvent& ev) { Handle(ev, nullptr); });
        if (!t) {
            return false;
        }
        contents_ = std::move(contents);
        ownTime_ = *t;
        XFlush(conn_->display());
        return true;
    }

    bool Release() override {
        contents_.reset();
        const bool released = server_.Release(ownTime_);
        XFlush(conn_->display());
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
        server_.ContinueTransfers();
        XFlush(d);
        return !conn_->lost();
    }

    int NextTimeoutMs() const override {
        if (!server_.HasTransfers()) {
            return -1;
        }
        return server_.HasWaitingTransfer() ? kPendingPollMs : static_cast<int>(kIncrStallMs);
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
            if (conn_->lost() || !WaitForXEvent(d, deadline)) {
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
    void Handle(XEvent& ev, bool* lost) {
        Time cleared = CurrentTime;
        if (server_.Handle(ev, contents_.get(), ownTime_, &cleared) ==
                SelectionServer::Handled::kCleared &&
            contents_ && cleared >= ownTime_) {
            contents_.reset();
            if (lost != nullptr) {
                *lost = true;
            }
        }
    }

    std::unique_ptr<x11::Connection> conn_;
    SelectionServer server_;
    Atom sequence_ = None;
    std::shared_ptr<SelectionContents> contents_;
    Time ownTime_ = CurrentTime;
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
