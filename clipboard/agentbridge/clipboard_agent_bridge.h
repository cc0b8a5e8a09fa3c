#pragma once
// The host's side of virtual clipboard files. The bridge starts and watches
// the clipboard agent in the user's session, keeps the table of published
// file lists, sends Set and Clear over the agent's pipe and matches the
// answers, tells the host's clipboard which changes are the agent's own,
// and forwards the agent's news to the technicians' sessions. The pulls of
// file bytes and the feeds from the browser that answer them share its
// lock, its state and its outbox (clipboard_pulls.cpp).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/agentbridge/agent_process.h"
#include "clipboard/pipe/agent_pipe.h"
#include "clipboard/virtual/file_list.h"
#include "core/json/json_value.h"

namespace marlune {

struct AgentBridgeSettings {
    // Replaces StartAgentProcess (tests); the host passes none.
    AgentStarter starter;
    AgentLaunchOptions launch;
    uint64_t helloTimeoutMs = 5000;
    uint64_t setTimeoutMs = 5000;
    uint64_t claimTimeoutMs = 30000;
    // Pull requests one agent may make in the rate window.
    size_t pullRateLimit = 6000;
    uint64_t pullRateWindowMs = 60000;
    // A feed whose window stays full this long without an Ack times out.
    uint64_t feedStallMs = 1800000;
};

struct PublishResult {
    int status = 200;  // 200, 413 or 503
    std::string code;  // "too-large", "agent-unavailable"
    std::string message;
};

// What the feed route writes a claimed pull's bytes into.
class PullFeedSink {
  public:
    // Destroyed unfinished, the pull ends with "feed-aborted".
    virtual ~PullFeedSink() = default;
    virtual uint64_t ExpectedLength() = 0;
    // Passes the bytes to the agent within the pull's window; false once the
    // pull has ended, the bridge shuts down or cancel is set.
    virtual bool FeedBytes(const char* bytes, size_t count, const std::atomic<bool>* cancel) = 0;
    // The pull ended because its agent went away.
    virtual bool AgentGone() = 0;
    virtual void Abort(const std::string& reason) = 0;
    // Eof when count and every byte fed are the expected length, else
    // "feed-aborted".
    virtual void Finish(uint64_t count) = 0;
};

class ClipboardAgentBridge : public std::enable_shared_from_this<ClipboardAgentBridge> {
  public:
    // The host clipboard's two calls.
    struct HostClipboardLink {
        std::function<void(uint32_t seq)> noteAgentWrite;
        std::function<void(uint64_t ms)> setPollPause;
    };
    // Sends a text to the technician's session; false when it is gone.
    using SendToSession = std::function<bool(const std::string& session, const std::string& text)>;

    // The agent's pull window and what one data frame carries.
    static constexpr uint64_t kWindowBytes = 8388608;
    static constexpr size_t kFeedChunkBytes = 1048576;
    // Lists that stay known after they left the clipboard (a paste may
    // still read from them).
    static constexpr size_t kMaxInactiveLists = 4;
    static constexpr size_t kMaxPullsPerList = 4;
    static constexpr size_t kMaxPulls = 8;
    static constexpr int kTimerTickMs = 250;
    static constexpr int kFeedWaitMs = 100;

    static std::shared_ptr<ClipboardAgentBridge> Create(HostClipboardLink link, SendToSession send,
                                                        AgentBridgeSettings settings = {});
    ~ClipboardAgentBridge();
    ClipboardAgentBridge(const ClipboardAgentBridge&) = delete;
    ClipboardAgentBridge& operator=(const ClipboardAgentBridge&) = delete;

    PublishResult PublishVirtualList(const std::string& session, const std::string& list,
                                     std::vector<VirtualFileItem> items);
    bool WithdrawVirtualList(const std::string& session, const std::string& list);
    void OnSessionsClosed(const std::vector<std::string>& openSessions);
    void OnClipboardDisabled();
    // Once, at the host's end.
    void ShutdownBridge();

    std::unique_ptr<PullFeedSink> ClaimPull(const std::string& session, const std::string& pull);
    bool RefusePull(const std::string& session, const std::string& pull, const std::string& reason);

    // For tests: the pid of the current agent (0 without one), and the
    // numbers of lists and pulls.
    pid_t AgentPid();
    size_t ListCount();
    size_t PullCount();

  private:
    struct AgentProcess;
    struct VirtualList;
    struct VirtualPull;
    struct Outbox;
    class FeedSink;
    enum class SetState { kNone, kWaiting, kReady, kFailed };
    using Lock = std::unique_lock<std::mutex>;

    ClipboardAgentBridge(HostClipboardLink link, SendToSession send, AgentBridgeSettings settings);

    // The agent (clipboard_agent_bridge.cpp).
    platform::Result<void> EnsureAgent();
    void StartThreads(const std::shared_ptr<AgentProcess>& agent);
    void WriterMain(std::shared_ptr<AgentProcess> agent);
    void ReaderMain(std::shared_ptr<AgentProcess> agent);
    bool Dispatch(Lock& lock, const std::shared_ptr<AgentProcess>& agent, JsonRef message,
                  Outbox& out);
    void MarkAgentDead(const std::shared_ptr<AgentProcess>& agent, Outbox& out);
    void StopAgent(const std::shared_ptr<AgentProcess>& agent);
    void QueueFrame(const std::shared_ptr<AgentProcess>& agent, std::string frame);
    bool LiveAgent() const;

    // Lists.
    std::shared_ptr<VirtualList> FindList(const std::string& id) const;
    void RemoveList(const std::shared_ptr<VirtualList>& list, const std::string& reason, bool tell,
                    Outbox& out);
    void ScheduleClear(const std::string& list, Outbox& out);
    void RetireActiveList(const std::string& newSession, Outbox& out);
    void DropSessionState(const std::function<bool(const std::string&)>& closed,
                          const std::string& reason, bool tell, bool lostNotice);
    void ComputeHold();
    void CarryOut(Outbox& out);
    void TellSession(const std::string& session, JsonValue message, Outbox& out);

    // Pulls (clipboard_pulls.cpp).
    bool OnPull(const std::shared_ptr<AgentProcess>& agent, JsonRef message, Outbox& out);
    void OnAck(const std::shared_ptr<AgentProcess>& agent, JsonRef message);
    void OnCancel(const std::shared_ptr<AgentProcess>& agent, JsonRef message, Outbox& out);
    void EndPull(const std::shared_ptr<VirtualPull>& pull, std::string frame, bool tell,
                 bool agentGone, Outbox& out);
    void FailPull(const std::shared_ptr<VirtualPull>& pull, const std::string& reason, bool tell,
                  Outbox& out);
    void AnswerPull(const std::shared_ptr<AgentProcess>& agent, uint32_t req, const char* op,
                    const std::string& reason);
    bool FeedChunk(const std::shared_ptr<VirtualPull>& pull, const char* bytes, size_t n,
                   const std::atomic<bool>* cancel);
    void Announce(const std::shared_ptr<VirtualPull>& pull, Outbox& failed);
    void TimerMain();

    const HostClipboardLink link_;
    const SendToSession send_;
    const AgentBridgeSettings settings_;

    mutable std::mutex mutex_;
    std::condition_variable stateCv_;
    std::condition_variable timerCv_;
    std::shared_ptr<AgentProcess> agent_;
    uint64_t generation_ = 0;
    std::map<std::string, std::shared_ptr<VirtualPull>> pullsById_;
    std::map<uint32_t, std::shared_ptr<VirtualPull>> pullsByReq_;
    std::vector<std::shared_ptr<VirtualList>> lists_;
    SetState setState_ = SetState::kNone;
    std::string setList_;
    uint64_t setDeadline_ = 0;
    std::vector<std::pair<std::string, uint64_t>> pendingClears_;
    bool shuttingDown_ = false;

    std::mutex sendMutex_;
    bool sendEnabled_ = true;
    std::mutex publishMutex_;
    std::mutex holdMutex_;
    std::thread timer_;
    bool shutDown_ = false;
};

}  // namespace marlune
