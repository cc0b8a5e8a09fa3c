#pragma once
// What the clipboard's owner thread and the loop-driven selection owner
// share: waiting for the X connection, a real server time for taking a
// selection, the display's clipboard change count, what an owner writes to
// a requestor (the SelectionNotify that ends a request, the TARGETS and
// TIMESTAMP answers, the properties of a transfer in pieces), and the
// SelectionServer that both run inside their own event loops.

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard/selection_owner.h"

namespace marlune::platform {

// Pieces of a large target; well below the server's largest request
// (16 MiB with BIG-REQUESTS).
inline constexpr size_t kSelectionIncrChunkBytes = 256 * 1024;

// Milliseconds of the monotonic clock.
uint64_t SelectionNowMs();
// Waits until the connection has an event or the deadline passes (or, with
// extraFd, that descriptor is readable); true when an event is there.
bool WaitForXEvent(Display* d, uint64_t deadlineMs, int extraFd = -1);
// The server time of a property change on our own window (what ICCCM
// wants for taking a selection); other events that arrive meanwhile go to
// other. CurrentTime when none came within waitMs.
Time AcquireServerTime(Display* d, Window window, Atom stamp, uint64_t waitMs,
                       const std::function<void(XEvent&)>& other);
// The change count in a CARDINAL property of the root window; 0 without.
uint32_t ReadChangeCount(Display* d, Window root, Atom property);

// The property a request names, or its target for an old client's None.
Atom RequestProperty(const XSelectionRequestEvent& request);
// Ends the request: the data is in property, or None for a refusal.
void SendSelectionNotify(Display* d, const XSelectionRequestEvent& request, Atom property);
// TARGETS: TARGETS and TIMESTAMP, then the named targets.
void WriteTargets(Display* d, Window requestor, Atom property, Atom targets, Atom timestamp,
                  std::vector<std::string> names);
void WriteTimestamp(Display* d, Window requestor, Atom property, Time time);
// Bytes of one target (8-bit items): a whole small target or one piece.
void WriteBytes(Display* d, Window requestor, Atom property, Atom type, const char* data,
                size_t size);
// Starts a transfer in pieces: a lower bound of its size under INCR, and
// the requestor's property deletions (its asks for the next piece) watched.
void AnnounceIncr(Display* d, Window requestor, Atom property, Atom incr, uint64_t size);

// Shared bytes given out in pieces of kSelectionIncrChunkBytes.
class WholePieces : public SelectionPieces {
  public:
    explicit WholePieces(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
    uint64_t size() override { return bytes_->size(); }
    Result Next(std::string& piece) override;

  private:
    std::shared_ptr<const std::string> bytes_;
    size_t at_ = 0;
};

// The CLIPBOARD selection served from an input-only window of ours. Requests
// are answered from the contents the owner passes with each event; targets
// up to kSelectionIncrChunkBytes go whole, larger ones (and every target
// given in pieces) by INCR: the requestor deletes the property to ask for
// the next piece, and an empty piece ends the transfer. A transfer that has
// begun runs to its end even when the contents change or the selection
// passes to another client meanwhile: the paste that started it still
// reads, and its pieces keep what they read from. One thread uses it.
class SelectionServer {
  public:
    // A requestor that takes no piece for stallMs is given up.
    SelectionServer(Display* d, Window root, uint64_t stallMs);
    ~SelectionServer();
    SelectionServer(const SelectionServer&) = delete;
    SelectionServer& operator=(const SelectionServer&) = delete;

    Window window() const { return window_; }
    Atom clipboard() const { return clipboard_; }

    // Takes the selection at a real server time (events that arrive while
    // it waits for one go to other); the time, or nothing when another
    // client kept the selection.
    std::optional<Time> Take(const std::function<void(XEvent&)>& other);
    // Gives up the selection taken at ownTime if it is still ours; true
    // once the server no longer names our window its owner.
    bool Release(Time ownTime);
    bool Owns() const;

    enum class Handled { kOther, kServed, kCleared };
    // Answers a request for the selection taken at ownTime from contents
    // (null refuses it) and notes a requestor's ask for its next piece.
    // kCleared: the server told us the selection went to another client,
    // at clearTime; kOther: not an event of the selection.
    Handled Handle(XEvent& ev, SelectionContents* contents, Time ownTime, Time* clearTime);
    // Sends each piece asked for that is ready; gives up stalled requestors.
    void ContinueTransfers();
    bool HasTransfers() const { return !transfers_.empty(); }
    // A requestor asked for a piece that its source has not produced yet.
    bool HasWaitingTransfer() const;
    // The connection went with its server: nothing more is sent on it.
    void Abandon() { display_ = nullptr; }

  private:
    struct Transfer {
        Window requestor = None;
        Atom property = None;
        Atom type = None;
        std::unique_ptr<SelectionPieces> pieces;
        bool waiting = false;   // the requestor deleted the property: it wants a piece
        bool finished = false;  // the closing empty piece was sent
        uint64_t lastMs = 0;
    };

    void Answer(const XSelectionRequestEvent& request, SelectionContents* contents, Time ownTime);
    bool Fill(Window requestor, Atom property, Atom target, SelectionContents& contents,
              Time ownTime);
    std::vector<Transfer>::iterator EndTransfer(std::vector<Transfer>::iterator it);

    Display* display_;
    const uint64_t stallMs_;
    Window window_ = None;
    Atom clipboard_ = None, targets_ = None, timestamp_ = None, incr_ = None, stamp_ = None;
    std::vector<Transfer> transfers_;
};

}  // namespace marlune::platform
