#pragma once
// Owning the CLIPBOARD selection from an event loop: contents whose targets
// are produced on demand (small ones whole, large ones in pieces that may
// arrive later from another thread), the loss of the selection to another
// client, and the display's clipboard change count. One thread uses it; it
// never blocks for long, so the loop can wait on its descriptor together
// with others.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace marlune::platform {

// A large target's bytes, produced piece by piece.
class SelectionPieces {
  public:
    enum class Result { kPiece, kPending, kEnd, kFailed };
    virtual ~SelectionPieces() = default;
    // A lower bound of the whole size (what the transfer announces).
    virtual uint64_t size() = 0;
    // The next piece (non-empty) in piece; kPending when it is not there yet
    // (the owner asks again on its next Dispatch), kEnd after the last.
    virtual Result Next(std::string& piece) = 0;
};

class SelectionContents {
  public:
    virtual ~SelectionContents() = default;
    // The targets offered, besides TARGETS and TIMESTAMP.
    virtual std::vector<std::string> Targets() = 0;
    // A small target's bytes; nothing when the target is not offered whole.
    virtual std::optional<std::string> Bytes(const std::string& target) = 0;
    // A large target's pieces; null when it is not offered in pieces.
    virtual std::unique_ptr<SelectionPieces> Pieces(const std::string& target) = 0;
};

class SelectionOwner {
  public:
    virtual ~SelectionOwner() = default;
    // The connection's descriptor, to wait on.
    virtual int fd() const = 0;
    // Takes the selection for the contents; false when it could not be
    // taken (the contents are then not kept).
    virtual bool Take(std::shared_ptr<SelectionContents> contents) = 0;
    // Gives the selection up when it is still ours; false when the server
    // still names us its owner.
    virtual bool Release() = 0;
    // The contents this process owns the selection for, or null.
    virtual const SelectionContents* owned() const = 0;
    // Answers requests, continues transfers in pieces (also those whose
    // next piece became ready) and notices the loss of the selection:
    // lost is set when another client took it during this call (owned()
    // is then null). Returns false once the connection to the server is
    // lost.
    virtual bool Dispatch(bool* lost) = 0;
    // How long the loop may wait before Dispatch must run again (a stalled
    // transfer to give up on); -1 for no limit.
    virtual int NextTimeoutMs() const = 0;
    // The display's clipboard change count as the host keeps it. After a
    // Take, waits up to timeoutMs for the count to move past before.
    virtual uint32_t SequenceNumber() = 0;
    virtual uint32_t WaitSequenceAfter(uint32_t before, int timeoutMs) = 0;
};

// Null when the display cannot be opened.
std::unique_ptr<SelectionOwner> MakeX11SelectionOwner(const std::string& display);

}  // namespace marlune::platform
