// The pulls of virtual file bytes: the agent asks for an item's bytes
// (Pull), the technician's session is told, the browser's feed claims the
// pull and its bytes go to the agent in data frames within the pull's
// window; Acks open the window again. Part of ClipboardAgentBridge.

#include <algorithm>

#include "clipboard/agentbridge/bridge_internal.h"
#include "core/identity/identity.h"
#include "platform/crypto/crypto.h"

namespace marlune {

namespace {

constexpr size_t kPullIdBytes = 16;
constexpr int kPullIdAttempts = 4;
// Bounds req and index to 32 bits, so the casts to uint32_t further down lose nothing.
constexpr uint64_t kMaxReq = 0xFFFFFFFFu;

// Returns an empty string when no random bytes are to be had; OnPull counts that as a failed
// attempt, just like an id already in use.
std::string NewPullId() {
    uint8_t raw[kPullIdBytes];
    if (!platform::RandomBytes(raw, sizeof raw)) {
        return {};
    }
    std::string id = HexLower(raw, sizeof raw);
    platform::WipeBytes(raw, sizeof raw);
    return id;
}

}  // namespace

// Shares ownership of the pull, so its fields stay readable after EndPull has taken it out of the
// bridge's maps.
class ClipboardAgentBridge::FeedSink : public PullFeedSink {
  public:
    FeedSink(std::shared_ptr<ClipboardAgentBridge> bridge, std::shared_ptr<VirtualPull> pull)
        : bridge_(std::move(bridge)), pull_(std::move(pull)) {}
    // A count that never matches: an unfinished pull ends "feed-aborted".
    ~FeedSink() override { Finish(UINT64_MAX); }

    uint64_t ExpectedLength() override { return pull_->expected; }

    // Cuts the bytes into chunks and may block in FeedChunk for each: 2500000 bytes go as 1048576,
    // 1048576 and 402848. A false can come after earlier chunks were already queued, so the caller
    // must not feed the same bytes again.
    bool FeedBytes(const char* bytes, size_t count, const std::atomic<bool>* cancel) override {
        // Comes before the null test, so an empty buffer with a null pointer counts as fed.
        if (count == 0) {
            return true;
        }
        if (bytes == nullptr) {
            return false;
        }
        for (size_t at = 0; at < count; at += kFeedChunkBytes) {
            const size_t n = std::min(kFeedChunkBytes, count - at);
            if (!bridge_->FeedChunk(pull_, bytes + at, n, cancel)) {
                return false;
            }
        }
        return true;
    }

    bool AgentGone() override {
        Lock lock(bridge_->mutex_);
        return pull_->agentGone;
    }

    void Abort(const std::string& reason) override {
        // Filled under the mutex and carried out after the inner block has released it; the other
        // methods that use an Outbox keep the same order.
        Outbox out;
        {
            Lock lock(bridge_->mutex_);
            bridge_->FailPull(pull_, reason, false, out);
        }
        bridge_->CarryOut(out);
    }

    void Finish(uint64_t count) override {
        Outbox out;
        {
            Lock lock(bridge_->mutex_);
            // The destructor calls Finish too, so after an earlier Finish or Abort this makes the
            // second call do nothing.
            if (pull_->finished) {
                return;
            }
            // Both tests are needed: count is the caller's claim, fed is what was really queued.
            // With 700 expected and 600 fed, a count of 700 still ends in "feed-aborted".
            if (count == pull_->expected && pull_->fed == pull_->expected) {
                JsonValue eof = JsonMakeObject();
                JsonSetString(eof, "op", "Eof");
                JsonSetUint64(eof, "req", pull_->req);
                bridge_->EndPull(pull_, AgentFrame(std::move(eof)), false, false, out);
            } else {
                bridge_->FailPull(pull_, "feed-aborted", false, out);
            }
        }
        bridge_->CarryOut(out);
    }

  private:
    std::shared_ptr<ClipboardAgentBridge> bridge_;
    std::shared_ptr<VirtualPull> pull_;
};

// Answers a request that gets no entry in the maps. Requests that did become pulls are answered
// through EndPull, which also removes them.
void ClipboardAgentBridge::AnswerPull(const std::shared_ptr<AgentProcess>& agent, uint32_t req,
                                      const char* op, const std::string& reason) {
    JsonValue m = JsonMakeObject();
    JsonSetString(m, "op", op);
    JsonSetUint64(m, "req", req);
    if (!reason.empty()) {
        JsonSetString(m, "reason", reason);
    }
    QueueFrame(agent, AgentFrame(std::move(m)));
}

// Works on the maps without locking, so the caller must hold mutex_. False means a protocol error;
// a refusal is sent to the agent as Fail and still returns true.
bool ClipboardAgentBridge::OnPull(const std::shared_ptr<AgentProcess>& agent, JsonRef message,
                                  Outbox& out) {
    uint64_t req = 0;
    // Without a valid, unused req there is no number to answer under. A req is free again once
    // EndPull has erased its pull.
    if (!JsonUintMember(message, "req", 1, kMaxReq, req) || pullsByReq_.count(req) != 0) {
        return false;  // a protocol error
    }
    uint64_t index = 0;
    uint64_t offset = 0;
    // Only noted here, since req is already known to be usable: a bad index or offset gets the
    // answer "bad-request" below instead of counting as a protocol error.
    const bool wellFormed = JsonUintMember(message, "index", 0, kMaxReq, index) &&
                            JsonUintMember(message, "offset", 0, UINT64_MAX, offset);
    // A message from an agent that is dead or has been replaced is dropped without an answer.
    if (agent != agent_ || agent->dead) {
        return true;
    }
    const auto r = static_cast<uint32_t>(req);
    if (shuttingDown_) {
        AnswerPull(agent, r, "Fail", "host-exit");
        return true;
    }
    const uint64_t now = BridgeNowMs();
    // A sliding window with the oldest stamp in front. With a window of 60000 and now at 100000, a
    // stamp of 40000 is dropped and one of 40001 still counts.
    while (!agent->pullStamps.empty() &&
           now - agent->pullStamps.front() >= settings_.pullRateWindowMs) {
        agent->pullStamps.pop_front();
    }
    if (agent->pullStamps.size() >= settings_.pullRateLimit) {
        AnswerPull(agent, r, "Fail", "busy");
        return true;
    }
    // Requests refused as over the limit are not stamped, so they don't prolong the refusal; those
    // refused further down do count.
    agent->pullStamps.push_back(now);
    std::shared_ptr<VirtualList> list = FindList(JsonGetString(message, "list", ""));
    if (!list) {
        AnswerPull(agent, r, "Fail", "list-gone");
        return true;
    }
    // The order matters: index is compared with the list's size before items[index] is read.
    if (!wellFormed || index >= list->items.size() || list->items[index].dir ||
        offset > list->items[index].size) {
        AnswerPull(agent, r, "Fail", "bad-request");
        return true;
    }
    const VirtualFileItem& item = list->items[index];
    // Covers empty files as well. A pull that gets into the maps therefore has at least one byte
    // to deliver.
    if (offset == item.size) {
        AnswerPull(agent, r, "Eof", "");
        return true;
    }
    // The limit per list keeps one list from taking every place: with four of its pulls running it
    // gets "busy", while another list can still start four.
    const size_t ofList = std::count_if(pullsById_.begin(), pullsById_.end(),
                                        [&](const auto& p) { return p.second->list == list->id; });
    if (ofList >= kMaxPullsPerList || pullsById_.size() >= kMaxPulls) {
        AnswerPull(agent, r, "Fail", "busy");
        return true;
    }
    std::string id;
    for (int attempt = 0; attempt < kPullIdAttempts && id.empty(); ++attempt) {
        id = NewPullId();
        if (pullsById_.count(id) != 0) {
            id.clear();
        }
    }
    if (id.empty()) {
        AnswerPull(agent, r, "Fail", "busy");
        return true;
    }
    auto pull = std::make_shared<VirtualPull>();
    pull->id = id;
    pull->list = list->id;
    pull->session = list->session;
    pull->req = r;
    pull->index = static_cast<uint32_t>(index);
    pull->offset = offset;
    // The bytes from offset to the end: size 1000 with offset 300 leaves 700.
    pull->expected = item.size - offset;
    pull->created = pull->lastActivity = now;
    pull->generation = agent->generation;
    pullsById_[id] = pull;
    pullsByReq_[r] = pull;
    // The session is told only when the Outbox is carried out; by then the pull is in the maps and
    // a quick claim finds it.
    out.announce.push_back(pull);
    return true;
}

void ClipboardAgentBridge::OnAck(const std::shared_ptr<AgentProcess>& agent, JsonRef message) {
    uint64_t req = 0;
    uint64_t bytes = 0;
    if (!JsonUintMember(message, "req", 1, kMaxReq, req) ||
        !JsonUintMember(message, "bytes", 0, UINT64_MAX, bytes) || agent != agent_) {
        return;
    }
    auto it = pullsByReq_.find(static_cast<uint32_t>(req));
    if (it == pullsByReq_.end()) {
        return;
    }
    VirtualPull& pull = *it->second;
    // Capped at what is outstanding, because the unsigned value would otherwise wrap and close the
    // window for good: an Ack of 500 against 300 leaves 0.
    pull.unacknowledged -= std::min(pull.unacknowledged, bytes);
    pull.lastActivity = BridgeNowMs();
    // Wakes feeds that wait in FeedChunk for room in the window.
    stateCv_.notify_all();
}

void ClipboardAgentBridge::OnCancel(const std::shared_ptr<AgentProcess>& agent, JsonRef message,
                                    Outbox& out) {
    uint64_t req = 0;
    if (!JsonUintMember(message, "req", 1, kMaxReq, req) || agent != agent_) {
        return;
    }
    auto it = pullsByReq_.find(static_cast<uint32_t>(req));
    if (it == pullsByReq_.end()) {
        return;
    }
    std::shared_ptr<VirtualPull> pull = it->second;
    // A reader that took every byte and let go needs no notice.
    EndPull(pull, {}, !(pull->claimed && pull->fed == pull->expected), false, out);
}

// Takes the pull out of both maps; only the first call for a pull has an effect. An empty frame
// sends the agent nothing, and tell decides whether the session gets a cancel message. The caller
// holds mutex_.
void ClipboardAgentBridge::EndPull(const std::shared_ptr<VirtualPull>& given, std::string frame,
                                   bool tell, bool agentGone, Outbox& out) {
    const std::shared_ptr<VirtualPull> pull = given;  // given may be a map's own entry
    if (pull->finished) {
        return;
    }
    pull->finished = true;
    pull->agentGone = agentGone;
    auto byId = pullsById_.find(pull->id);
    if (byId != pullsById_.end() && byId->second == pull) {
        pullsById_.erase(byId);
    }
    auto byReq = pullsByReq_.find(pull->req);
    if (byReq != pullsByReq_.end() && byReq->second == pull) {
        pullsByReq_.erase(byReq);
    }
    // The frame goes only to the agent that asked. A successor may use the same req for a pull of
    // its own.
    if (!frame.empty() && LiveAgent() && agent_->generation == pull->generation) {
        QueueFrame(agent_, std::move(frame));
    }
    if (tell) {
        JsonValue m = JsonMakeObject();
        JsonSetString(m, "type", "clipboard-pull-cancel");
        JsonSetString(m, "pull", pull->id);
        TellSession(pull->session, std::move(m), out);
    }
    // A feed blocked in FeedChunk wakes, sees finished and returns false.
    stateCv_.notify_all();
}

void ClipboardAgentBridge::FailPull(const std::shared_ptr<VirtualPull>& pull,
                                    const std::string& reason, bool tell, Outbox& out) {
    if (pull->finished) {
        return;
    }
    JsonValue fail = JsonMakeObject();
    JsonSetString(fail, "op", "Fail");
    JsonSetUint64(fail, "req", pull->req);
    JsonSetString(fail, "reason", reason);
    EndPull(pull, AgentFrame(std::move(fail)), tell, false, out);
}

// A pull whose session could not be reached is handed back in failed.announce; it is not ended
// here.
void ClipboardAgentBridge::Announce(const std::shared_ptr<VirtualPull>& pull, Outbox& failed) {
    JsonValue m = JsonMakeObject();
    JsonSetString(m, "type", "clipboard-pull");
    JsonSetString(m, "list", pull->list);
    JsonSetString(m, "pull", pull->id);
    JsonSetUint64(m, "index", pull->index);
    JsonSetUint64(m, "offset", pull->offset);
    if (!send_(pull->session, JsonToString(m, false))) {
        failed.announce.push_back(pull);
    }
}

std::unique_ptr<PullFeedSink> ClipboardAgentBridge::ClaimPull(const std::string& session,
                                                              const std::string& id) {
    Lock lock(mutex_);
    if (shuttingDown_) {
        return nullptr;
    }
    auto it = pullsById_.find(id);
    if (it == pullsById_.end()) {
        return nullptr;
    }
    const std::shared_ptr<VirtualPull> pull = it->second;
    const uint64_t now = BridgeNowMs();
    // The age is tested here as well because the timer only looks every kTimerTickMs, so an
    // expired pull can still be in the map. Setting claimed below makes a second claim fail.
    if (pull->finished || pull->claimed || pull->session != session ||
        now - pull->created >= settings_.claimTimeoutMs) {
        return nullptr;
    }
    pull->claimed = true;
    pull->lastActivity = now;
    return std::make_unique<FeedSink>(shared_from_this(), pull);
}

// Does not ask whether the pull is claimed: refusing a claimed one ends it too, and its feed's
// next FeedBytes returns false.
bool ClipboardAgentBridge::RefusePull(const std::string& session, const std::string& id,
                                      const std::string& reason) {
    Outbox out;
    {
        Lock lock(mutex_);
        auto it = pullsById_.find(id);
        if (it == pullsById_.end() || it->second->finished || it->second->session != session) {
            return false;
        }
        FailPull(it->second, reason, false, out);
    }
    CarryOut(out);
    return true;
}

bool ClipboardAgentBridge::FeedChunk(const std::shared_ptr<VirtualPull>& pull, const char* bytes,
                                     size_t n, const std::atomic<bool>* cancel) {
    if (n == 0) {
        return true;
    }
    // Encoded before the lock is taken, so copying up to a full chunk doesn't hold up the other
    // threads.
    std::string frame = EncodeDataFrame(pull->req, bytes, n);
    if (frame.empty()) {
        return false;
    }
    Outbox out;
    bool fed = false;
    {
        Lock lock(mutex_);
        while (!pull->finished && !shuttingDown_ && !(cancel != nullptr && cancel->load())) {
            // A chunk that would overrun is refused whole: with 700 expected and 600 fed, 200 more
            // bytes fail the pull and none of them are queued.
            if (pull->fed + n > pull->expected) {
                FailPull(pull, "feed-aborted", false, out);
                break;
            }
            // Eight full chunks fill the window of 8388608 bytes; the ninth waits until Acks have
            // made room for all of it.
            if (pull->unacknowledged + n <= kWindowBytes) {
                // Checked after every wait, as the agent may have gone meanwhile. No frame is
                // passed because its receiver no longer exists; the flag makes AgentGone return
                // true.
                if (!LiveAgent() || agent_->generation != pull->generation) {
                    EndPull(pull, {}, false, true, out);
                    break;
                }
                QueueFrame(agent_, std::move(frame));
                pull->unacknowledged += n;
                pull->fed += n;
                pull->lastActivity = BridgeNowMs();
                fed = true;
                break;
            }
            if (BridgeNowMs() - pull->lastActivity < settings_.feedStallMs) {
                // The wait is kept short because setting cancel notifies nobody; the loop has to
                // look at it again by itself.
                stateCv_.wait_for(lock, std::chrono::milliseconds(kFeedWaitMs));
                continue;
            }
            FailPull(pull, "timeout", true, out);
            break;
        }
    }
    // After a cancel or a shutdown the pull is left unfinished here; the sink's Finish or
    // destructor ends it.
    CarryOut(out);
    return fed;
}

void ClipboardAgentBridge::TimerMain() {
    Lock lock(mutex_);
    while (!shuttingDown_) {
        timerCv_.wait_for(lock, std::chrono::milliseconds(kTimerTickMs),
                          [this] { return shuttingDown_; });
        if (shuttingDown_) {
            break;
        }
        const uint64_t now = BridgeNowMs();
        Outbox out;
        // Collected first, since FailPull erases from pullsById_ and would invalidate the iterator
        // of the loop over it.
        std::vector<std::shared_ptr<VirtualPull>> expired;
        for (const auto& [id, pull] : pullsById_) {
            // Only unclaimed pulls expire here; the stall limit of a claimed one is applied in
            // FeedChunk.
            if (!pull->claimed && now - pull->created >= settings_.claimTimeoutMs) {
                expired.push_back(pull);
            }
        }
        for (const auto& pull : expired) {
            FailPull(pull, "timeout", true, out);
        }
        const size_t before = pendingClears_.size();
        std::erase_if(pendingClears_, [&](const auto& c) { return c.second <= now; });
        out.hold = pendingClears_.size() != before;
        if (out.hold || !out.messages.empty() || !out.announce.empty()) {
            // CarryOut runs without the lock, so the state may change meanwhile; the loop tests
            // shuttingDown_ again once the lock is back.
            lock.unlock();
            CarryOut(out);
            lock.lock();
        }
    }
}

size_t ClipboardAgentBridge::PullCount() {
    Lock lock(mutex_);
    return pullsById_.size();
}

}  // namespace marlune
