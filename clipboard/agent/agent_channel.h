#pragma once
// The clipboard agent's side of the pipes: messages to the host, the pulls
// that readers of pasted files open (each buffers the bytes the host sends
// and acknowledges what is consumed), the list objects that count how many
// data objects a list has, and the handlers of what arrives from the host.
// Set, Clear and dropping the current object are posted to the clipboard
// owner, which runs on the event loop.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clipboard/pipe/agent_pipe.h"
#include "clipboard/virtual/file_list.h"
#include "clipboard/virtual/list_object.h"

namespace marlune {

inline constexpr platform::HResult kHrSetInvalid = platform::kEInvalidArg;    // 0x80070057
inline constexpr platform::HResult kHrSetNoMemory = platform::kEOutOfMemory;  // 0x8007000E

// Work for the clipboard owner (what the window messages carry).
struct OwnerMessage {
    enum class Kind { kPublish, kClear, kDropCurrent };
    Kind kind = Kind::kDropCurrent;
    std::string list;
    std::vector<VirtualFileItem> items;
};

struct AgentPull {
    enum class State { kOpen, kEnded, kFailed, kCancelled };

    std::mutex mutex;
    std::condition_variable wake;
    // Received bytes: each piece is a data frame's body, read from at on
    // (its req first, then what was already taken).
    struct Piece {
        std::string bytes;
        size_t at = 0;
    };
    std::deque<Piece> pieces;
    uint64_t buffered = 0;
    uint64_t unacknowledged = 0;  // consumed, not yet acknowledged
    State state = State::kOpen;
    std::string reason;
};

class AgentChannel : public std::enable_shared_from_this<AgentChannel> {
  public:
    // outFd: the pipe to the host (standard output); not owned.
    explicit AgentChannel(int outFd);
    AgentChannel(const AgentChannel&) = delete;
    AgentChannel& operator=(const AgentChannel&) = delete;

    // EncodeJsonFrame and WriteFrame under the output lock; false for an
    // empty frame, a closed output, or a failed write (which closes the
    // output for good).
    bool SendMessageToHost(std::string_view json);
    bool Send(JsonValue& message) { return SendMessageToHost(JsonToString(message, false)); }
    void CloseOutput();

    // Where Set, Clear and drops go; false when the message cannot be
    // posted.
    void SetPoster(std::function<bool(OwnerMessage)> poster) { poster_ = std::move(poster); }
    // Called (on any thread) when the last data object of a list is gone,
    // after Release was sent.
    void SetListReleased(std::function<void(const std::string& list)> released) {
        released_ = std::move(released);
    }

    // One frame from the host; kStop ends the reading (a protocol error).
    FrameVerdict HandleFrame(FrameType type, std::string& body);

    // A new list object for the list (one more data object of it).
    std::shared_ptr<ListObject> MakeListObject(const std::string& list);
    int ListCount(const std::string& list);

    // Every open pull fails with the reason, and no new one opens.
    void FailAllPulls(const std::string& reason);

    // For the list and pull objects.
    platform::HResult OpenPull(const std::string& list, uint32_t index, uint64_t offset,
                               std::unique_ptr<PullObject>& out);
    void ReleaseList(const std::string& list);
    void ForgetPull(uint32_t req, const AgentPull* pull);

    // The next req that a pull would take (tests).
    void SetNextReqForTesting(uint32_t req);
    size_t OpenPullCount();

  private:
    FrameVerdict HandleCommand(std::string& body);
    FrameVerdict HandleData(std::string& body);
    void EndPull(uint32_t req, bool failed, const std::string& reason);
    bool Post(OwnerMessage message);
    void SendSetFailed(const std::string& list, platform::HResult hr);

    // Output.
    std::mutex outputMutex_;
    bool outputClosed_ = false;
    const int outFd_;

    std::function<bool(OwnerMessage)> poster_;
    std::function<void(const std::string&)> released_;

    // Pulls and list counts.
    std::mutex pullsMutex_;
    bool closedForPulls_ = false;
    uint32_t nextReq_ = 1;  // 0 once the counter wrapped
    std::map<uint32_t, std::shared_ptr<AgentPull>> pulls_;
    std::map<std::string, int> listCounts_;
};

}  // namespace marlune
