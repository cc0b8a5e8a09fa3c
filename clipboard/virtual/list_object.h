#pragma once
// What the virtual-file objects need of the agent: the list object, one per
// published data object, which opens pulls of an item's bytes and reports
// the end of a paste; and the pull object, which hands out the bytes of one
// pull as they arrive from the host.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/errors/hresult.h"

namespace marlune {

// A pull the host ended with "timeout" or "feed-aborted": the stream may
// open a new one at the same position.
inline constexpr platform::HResult kPullRetryable = 0x80040201;

struct PullRead {
    platform::HResult hr = platform::kSOk;
    size_t bytes = 0;
};

class PullObject {
  public:
    virtual ~PullObject() = default;
    // Blocks until bytes or the end of the pull arrive. kSOk with 1 to count
    // bytes; kSFalse with none at the end; kPullRetryable, kStgEReadFault or
    // kEAbort when the pull failed; kEInvalidArg for no buffer or count 0.
    virtual PullRead ReadPull(char* buffer, size_t count) = 0;
    // The reader no longer wants the bytes (the host is told once).
    virtual void ClosePull() = 0;
};

class ListObject {
  public:
    virtual ~ListObject() = default;
    // A pull of item index from offset to the item's end; kEFail or
    // kEOutOfMemory without one.
    virtual platform::HResult OpenPull(uint32_t index, uint64_t offset,
                                       std::unique_ptr<PullObject>& out) = 0;
    virtual void ReportDone(platform::HResult result, uint32_t effect) = 0;
};

}  // namespace marlune
