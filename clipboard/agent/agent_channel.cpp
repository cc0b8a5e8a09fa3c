/*
 * Runs the agent's half of a framed pipe protocol in which the host feeds file bytes to local
 * readers. Frames from the host enter through HandleFrame: commands are posted to the clipboard
 * owner or end a pull, and data frames fill the buffer of the pull they name. A reader opens a
 * pull, drains that buffer, and pays for what it consumed with Ack messages. pullsMutex_ guards
 * the map and the list counts, and each pull's own mutex guards its buffer and state. The two are
 * not held together, and messages are sent after both are released.
 */
#include "clipboard/agent/agent_channel.h"

#include <algorithm>
#include <cstring>

#include "platform/log/debug_output.h"

namespace marlune {

namespace {

// The largest count one Ack carries.
constexpr uint64_t kMaxAckBytes = 0xFFFFFFFFu;
// The largest req accepted in Eof and Fail, so the cast to uint32_t there loses nothing.
constexpr uint64_t kMaxReq = 0xFFFFFFFFu;

// Stands for one count of its list: MakeListObject adds it and the destructor gives it back. The
// shared pointer keeps the channel alive until then.
class AgentListObject : public ListObject {
  public:
    AgentListObject(std::shared_ptr<AgentChannel> channel, std::string list)
        : channel_(std::move(channel)), list_(std::move(list)) {}
    ~AgentListObject() override { channel_->ReleaseList(list_); }

    platform::HResult OpenPull(uint32_t index, uint64_t offset,
                               std::unique_ptr<PullObject>& out) override {
        return channel_->OpenPull(list_, index, offset, out);
    }
    void ReportDone(platform::HResult result, uint32_t effect) override {
        JsonValue m = JsonMakeObject();
        JsonSetString(m, "op", "Done");
        JsonSetString(m, "list", list_);
        JsonSetUint64(m, "hr", result);
        JsonSetUint64(m, "effect", effect);
        channel_->Send(m);
    }

  private:
    std::shared_ptr<AgentChannel> channel_;
    const std::string list_;
};

// A reader's end of one pull. The pull is shared with the channel's map, so bytes already received
// can still be read after the host ended the pull and its entry is gone.
class AgentPullObject : public PullObject {
  public:
    AgentPullObject(std::shared_ptr<AgentChannel> channel, uint32_t req,
                    std::shared_ptr<AgentPull> pull)
        : channel_(std::move(channel)), req_(req), pull_(std::move(pull)) {}
    ~AgentPullObject() override { ClosePull(); }

    PullRead ReadPull(char* buffer, size_t count) override;
    void ClosePull() override;

  private:
    std::shared_ptr<AgentChannel> channel_;
    const uint32_t req_;
    std::shared_ptr<AgentPull> pull_;
};

// Blocks until there are bytes or the pull is no longer open, then returns what is there, which
// may be less than count.
PullRead AgentPullObject::ReadPull(char* buffer, size_t count) {
    if (buffer == nullptr || count == 0) {
        return {platform::kEInvalidArg, 0};
    }
    AgentPull& p = *pull_;
    size_t copied = 0;
    uint64_t ack = 0;
    bool open = false;
    {
        std::unique_lock<std::mutex> lock(p.mutex);
        p.wake.wait(lock, [&] { return p.buffered > 0 || p.state != AgentPull::State::kOpen; });
        // The end is reported once the buffer is empty: if Eof follows 10 unread bytes, one read
        // returns those 10 with kSOk and the next returns kSFalse.
        if (p.buffered == 0) {
            switch (p.state) {
                case AgentPull::State::kEnded:
                    return {platform::kSFalse, 0};
                case AgentPull::State::kFailed:
                    // A timeout or an aborted feed may be tried again. Other reasons, such as
                    // "pipe" or "overflow", are read faults.
                    return {p.reason == "timeout" || p.reason == "feed-aborted"
                                ? kPullRetryable
                                : platform::kStgEReadFault,
                            0};
                default:
                    // What remains is kCancelled: the pull was closed while this read waited.
                    return {platform::kEAbort, 0};
            }
        }
        while (copied < count && !p.pieces.empty()) {
            AgentPull::Piece& first = p.pieces.front();
            const size_t n = std::min(count - copied, first.bytes.size() - first.at);
            std::memcpy(buffer + copied, first.bytes.data() + first.at, n);
            copied += n;
            first.at += n;
            // A piece's memory is freed once its last byte is taken; until then first.at marks
            // where the next read resumes.
            if (first.at == first.bytes.size()) {
                p.pieces.pop_front();
            }
        }
        p.buffered -= copied;
        p.unacknowledged += copied;
        // Consumed bytes are acknowledged in batches, not one message per small read. Whatever
        // exceeds the largest Ack stays counted for a later one.
        if (p.unacknowledged >= kAckThresholdBytes) {
            ack = std::min(p.unacknowledged, kMaxAckBytes);
            p.unacknowledged -= ack;
        }
        open = p.state == AgentPull::State::kOpen;
    }
    // A pull that has ended needs no more window, so its Ack is dropped. Sending outside the lock
    // lets HandleData add bytes while the pipe write blocks.
    if (open && ack != 0) {
        JsonValue m = JsonMakeObject();
        JsonSetString(m, "op", "Ack");
        JsonSetUint64(m, "req", req_);
        JsonSetUint64(m, "bytes", ack);
        channel_->Send(m);
    }
    return {platform::kSOk, copied};
}

// May be called repeatedly, and the destructor calls it again: Cancel goes out just for the call
// that finds the pull open. A pull that ended or failed is closed without a message.
void AgentPullObject::ClosePull() {
    bool wasOpen = false;
    {
        std::lock_guard<std::mutex> lock(pull_->mutex);
        wasOpen = pull_->state == AgentPull::State::kOpen;
        if (wasOpen) {
            pull_->state = AgentPull::State::kCancelled;
            pull_->pieces.clear();
            pull_->buffered = 0;
            pull_->unacknowledged = 0;
        }
    }
    // Wakes a read that is blocked on this pull, which then returns kEAbort.
    pull_->wake.notify_all();
    channel_->ForgetPull(req_, pull_.get());
    if (wasOpen) {
        JsonValue m = JsonMakeObject();
        JsonSetString(m, "op", "Cancel");
        JsonSetUint64(m, "req", req_);
        channel_->Send(m);
    }
}

}  // namespace

AgentChannel::AgentChannel(int outFd) : outFd_(outFd) {}

bool AgentChannel::SendMessageToHost(std::string_view json) {
    const std::string frame = EncodeJsonFrame(json);
    // Held through the whole write, so frames from different threads do not mix in the pipe.
    std::lock_guard<std::mutex> lock(outputMutex_);
    if (frame.empty() || outputClosed_) {
        return false;
    }
    if (!WriteFrame(outFd_, frame)) {
        // A failed write may have left part of a frame in the pipe, after which the host could not
        // find the start of another.
        outputClosed_ = true;
        return false;
    }
    return true;
}

void AgentChannel::CloseOutput() {
    std::lock_guard<std::mutex> lock(outputMutex_);
    outputClosed_ = true;
}

bool AgentChannel::Post(OwnerMessage message) {
    return poster_ && poster_(std::move(message));
}

void AgentChannel::SendSetFailed(const std::string& list, platform::HResult hr) {
    JsonValue m = JsonMakeObject();
    JsonSetString(m, "op", "SetFailed");
    JsonSetString(m, "list", list);
    JsonSetUint64(m, "hr", hr);
    Send(m);
}

FrameVerdict AgentChannel::HandleFrame(FrameType type, std::string& body) {
    return type == FrameType::kData ? HandleData(body) : HandleCommand(body);
}

// kStop is for messages that break the protocol. A Set or Clear that is well formed but cannot be
// carried out is answered to the host, and reading goes on.
FrameVerdict AgentChannel::HandleCommand(std::string& body) {
    JsonValue message = ParseJson(body);
    std::string op;
    if (!ReadOp(message, op)) {
        return FrameVerdict::kStop;
    }
    if (op == "Set") {
        const std::string list = JsonGetString(message, "list", "");
        JsonRef items = JsonGet(message, "items");
        std::vector<VirtualFileItem> valid;
        const bool ok =
            IsListId(list) && ValidateFileList(items, SumOfItemSizes(items), valid).ok();
        if (!ok) {
            SendSetFailed(list, kHrSetInvalid);
        } else if (Post({OwnerMessage::Kind::kPublish, list, std::move(valid)})) {
            return FrameVerdict::kContinue;
        } else {
            SendSetFailed(list, kHrSetNoMemory);
        }
        // Reached after both kinds of failed Set: the owner is asked to drop its current object as
        // well, so an earlier list does not stay in place of the refused one.
        if (!Post({OwnerMessage::Kind::kDropCurrent, {}, {}})) {
            platform::WriteDebugOutput(
                "Marlune agente appunti: impossibile togliere l'oggetto di un Set fallito");
        }
        return FrameVerdict::kContinue;
    }
    if (op == "Clear") {
        JsonRef list = JsonGet(message, "list");
        if (!JsonIsString(list)) {
            return FrameVerdict::kStop;
        }
        const std::string id = JsonAsString(list, "");
        // When the Clear cannot be posted, the reply goes out from here with seq 0, so the host
        // still gets its Cleared.
        if (!Post({OwnerMessage::Kind::kClear, id, {}})) {
            JsonValue m = JsonMakeObject();
            JsonSetString(m, "op", "Cleared");
            JsonSetString(m, "list", id);
            JsonSetUint64(m, "seq", 0);
            Send(m);
        }
        return FrameVerdict::kContinue;
    }
    if (op == "Eof" || op == "Fail") {
        uint64_t req = 0;
        // 0 is refused because OpenPull gives out no such req.
        if (!JsonUintMember(message, "req", 1, kMaxReq, req)) {
            return FrameVerdict::kStop;
        }
        EndPull(static_cast<uint32_t>(req), op == "Fail", JsonGetString(message, "reason", ""));
        return FrameVerdict::kContinue;
    }
    return FrameVerdict::kStop;
}

void AgentChannel::EndPull(uint32_t req, bool failed, const std::string& reason) {
    std::shared_ptr<AgentPull> pull;
    {
        std::lock_guard<std::mutex> lock(pullsMutex_);
        auto it = pulls_.find(req);
        // Not an error: the reader may have closed the pull while the host's Eof or Fail was on
        // its way.
        if (it == pulls_.end()) {
            return;
        }
        pull = it->second;
        pulls_.erase(it);
    }
    {
        std::lock_guard<std::mutex> lock(pull->mutex);
        // A cancel that came between the two locks keeps its state. Buffered pieces are left for
        // the reader either way.
        if (pull->state == AgentPull::State::kOpen) {
            pull->state = failed ? AgentPull::State::kFailed : AgentPull::State::kEnded;
            pull->reason = reason;
        }
    }
    pull->wake.notify_all();
}

FrameVerdict AgentChannel::HandleData(std::string& body) {
    uint32_t req = 0;
    std::string_view payload;
    if (!DecodeDataFrame(body, req, payload)) {
        return FrameVerdict::kStop;
    }
    std::shared_ptr<AgentPull> pull;
    {
        std::lock_guard<std::mutex> lock(pullsMutex_);
        auto it = pulls_.find(req);
        // Data sent before the host saw a Cancel still arrives; it is dropped and reading goes on.
        if (it == pulls_.end()) {
            return FrameVerdict::kContinue;
        }
        pull = it->second;
    }
    bool overflow = false;
    {
        std::lock_guard<std::mutex> lock(pull->mutex);
        if (pull->state != AgentPull::State::kOpen || payload.empty()) {
            return FrameVerdict::kContinue;
        }
        // Bytes consumed but not yet acknowledged count too, since the host still regards them as
        // outstanding: 100 buffered, 50 unacknowledged and a payload of 20 make 170 against the
        // window. Exceeding it fails this pull alone, not the channel.
        if (pull->buffered + pull->unacknowledged + payload.size() > kPullWindowBytes) {
            overflow = true;
            pull->state = AgentPull::State::kFailed;
            pull->reason = "overflow";
            pull->pieces.clear();
            pull->buffered = 0;
        } else {
            // The frame's body is ours to keep: no copy, its req skipped.
            const size_t at = body.size() - payload.size();
            // payload is a view into body, so its size is used before body is moved away. A
            // 104-byte body with a 100-byte payload gives at = 4, where reading starts.
            pull->buffered += payload.size();
            pull->pieces.push_back({std::move(body), at});
        }
    }
    pull->wake.notify_all();
    if (overflow) {
        ForgetPull(req, pull.get());
        JsonValue m = JsonMakeObject();
        JsonSetString(m, "op", "Cancel");
        JsonSetUint64(m, "req", req);
        Send(m);
    }
    return FrameVerdict::kContinue;
}

std::shared_ptr<ListObject> AgentChannel::MakeListObject(const std::string& list) {
    {
        std::lock_guard<std::mutex> lock(pullsMutex_);
        // Counted before the object exists, so that its destructor finds the entry.
        ++listCounts_[list];
    }
    return std::make_shared<AgentListObject>(shared_from_this(), list);
}

int AgentChannel::ListCount(const std::string& list) {
    std::lock_guard<std::mutex> lock(pullsMutex_);
    auto it = listCounts_.find(list);
    return it == listCounts_.end() ? 0 : it->second;
}

void AgentChannel::ReleaseList(const std::string& list) {
    {
        std::lock_guard<std::mutex> lock(pullsMutex_);
        auto it = listCounts_.find(list);
        // With two objects, the first release leaves 1 and returns; the second reaches 0, erases
        // the entry and tells the host.
        if (it == listCounts_.end() || --it->second > 0) {
            return;
        }
        listCounts_.erase(it);
    }
    JsonValue m = JsonMakeObject();
    JsonSetString(m, "op", "Release");
    JsonSetString(m, "list", list);
    Send(m);
    // Called with no lock held, so the callback may use the channel, for instance ListCount.
    if (released_) {
        released_(list);
    }
}

platform::HResult AgentChannel::OpenPull(const std::string& list, uint32_t index, uint64_t offset,
                                         std::unique_ptr<PullObject>& out) {
    // Done before the lock is taken: destroying an earlier pull object closes it, and ForgetPull
    // locks pullsMutex_ itself.
    out.reset();
    auto pull = std::make_shared<AgentPull>();
    uint32_t req = 0;
    {
        std::lock_guard<std::mutex> lock(pullsMutex_);
        if (closedForPulls_ || nextReq_ == 0) {
            return platform::kEFail;
        }
        req = nextReq_++;  // after 0xFFFFFFFF it wraps to 0: no further pulls
        // Registered before Pull is sent, or the first data frame could arrive for an unknown req
        // and be dropped.
        pulls_[req] = pull;
    }
    out = std::make_unique<AgentPullObject>(shared_from_this(), req, pull);
    JsonValue m = JsonMakeObject();
    JsonSetString(m, "op", "Pull");
    JsonSetUint64(m, "req", req);
    JsonSetString(m, "list", list);
    JsonSetUint64(m, "index", index);
    JsonSetUint64(m, "offset", offset);
    if (!Send(m)) {
        {
            std::lock_guard<std::mutex> lock(pull->mutex);
            // Must precede out.reset(): the destructor calls ClosePull, which would send a Cancel
            // if the pull were still open.
            pull->state = AgentPull::State::kFailed;
            pull->reason = "pipe";
        }
        ForgetPull(req, pull.get());
        out.reset();
        return platform::kEFail;
    }
    return platform::kSOk;
}

void AgentChannel::ForgetPull(uint32_t req, const AgentPull* pull) {
    std::lock_guard<std::mutex> lock(pullsMutex_);
    auto it = pulls_.find(req);
    // The pointer is compared as well, so a pull cannot remove another one registered under the
    // same req.
    if (it != pulls_.end() && it->second.get() == pull) {
        pulls_.erase(it);
    }
}

void AgentChannel::FailAllPulls(const std::string& reason) {
    std::map<uint32_t, std::shared_ptr<AgentPull>> pulls;
    {
        std::lock_guard<std::mutex> lock(pullsMutex_);
        // Set under the same lock as the swap, so no pull can be registered between the two and
        // miss the failure.
        closedForPulls_ = true;
        pulls.swap(pulls_);
    }
    for (auto& [req, pull] : pulls) {
        {
            std::lock_guard<std::mutex> lock(pull->mutex);
            // Pieces are kept, so readers get what had arrived before they see the failure.
            if (pull->state == AgentPull::State::kOpen) {
                pull->state = AgentPull::State::kFailed;
                pull->reason = reason;
            }
        }
        pull->wake.notify_all();
    }
}

void AgentChannel::SetNextReqForTesting(uint32_t req) {
    std::lock_guard<std::mutex> lock(pullsMutex_);
    nextReq_ = req;
}

// Counts pulls still in the map; one that ended with bytes left to read is not among them.
size_t AgentChannel::OpenPullCount() {
    std::lock_guard<std::mutex> lock(pullsMutex_);
    return pulls_.size();
}

}  // namespace marlune
