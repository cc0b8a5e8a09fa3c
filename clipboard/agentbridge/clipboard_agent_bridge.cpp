#include "clipboard/agentbridge/clipboard_agent_bridge.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "clipboard/agentbridge/bridge_internal.h"
#include "core/sessions/session_info.h"

namespace marlune {

namespace {

constexpr char kHostClosing[] = "host in chiusura";
constexpr char kUnavailable[] = "agente appunti non disponibile";
constexpr char kNoHello[] = "nessun Hello dall'agente entro 5 s";
constexpr char kSetTimedOut[] = "l'agente non ha risposto a Set entro 5 s";
constexpr char kSetFailed[] = "Set non riuscito";
constexpr char kTooLarge[] = "elenco troppo grande per l'agente";
// How StopAgent waits for the agent's threads and process.
constexpr int kStopPollMs = 10;
constexpr uint64_t kWriterDrainMs = 1000;
constexpr uint64_t kJoinWaitMs = 2000;
constexpr int kExitWaitMs = 2000;

PublishResult Unavailable(const std::string& message) {
    return {503, "agent-unavailable", message};
}

std::string ClearFrame(const std::string& list) {
    JsonValue m = JsonMakeObject();
    JsonSetString(m, "op", "Clear");
    JsonSetString(m, "list", list);
    return AgentFrame(std::move(m));
}

// Waits up to ms for the flag, polling.
bool WaitFlag(const std::atomic<bool>& flag, uint64_t ms) {
    for (uint64_t waited = 0; !flag.load(); waited += kStopPollMs) {
        if (waited >= ms) {
            return false;
        }
        usleep(kStopPollMs * 1000);
    }
    return true;
}

}  // namespace

std::shared_ptr<ClipboardAgentBridge> ClipboardAgentBridge::Create(HostClipboardLink link,
                                                                   SendToSession send,
                                                                   AgentBridgeSettings settings) {
    std::shared_ptr<ClipboardAgentBridge> bridge(
        new ClipboardAgentBridge(std::move(link), std::move(send), std::move(settings)));
    ClipboardAgentBridge* raw = bridge.get();
    bridge->timer_ = std::thread([raw] { raw->TimerMain(); });
    return bridge;
}

ClipboardAgentBridge::ClipboardAgentBridge(HostClipboardLink link, SendToSession send,
                                           AgentBridgeSettings settings)
    : link_(std::move(link)), send_(std::move(send)), settings_(std::move(settings)) {}

ClipboardAgentBridge::~ClipboardAgentBridge() {
    ShutdownBridge();
}

bool ClipboardAgentBridge::LiveAgent() const {
    return agent_ && !agent_->dead;
}

void ClipboardAgentBridge::QueueFrame(const std::shared_ptr<AgentProcess>& agent,
                                      std::string frame) {
    if (!agent || agent->dead || frame.empty()) {
        return;
    }
    agent->queue.push_back(std::move(frame));
    agent->queueCv.notify_all();
}

void ClipboardAgentBridge::TellSession(const std::string& session, JsonValue message, Outbox& out) {
    out.messages.push_back({session, JsonToString(message, false)});
}

// --- the agent's process and threads ---------------------------------------

platform::Result<void> ClipboardAgentBridge::EnsureAgent() {
    Lock lock(mutex_);
    if (agent_ && agent_->helloReceived && !agent_->dead && !AgentExited(agent_->process) &&
        agent_->process.session == CurrentSessionId()) {
        return {};
    }
    if (std::shared_ptr<AgentProcess> old = agent_) {
        // Dead while still current, so that its pulls and lists go with it.
        Outbox out;
        MarkAgentDead(old, out);
        agent_.reset();
        lock.unlock();
        CarryOut(out);
        StopAgent(old);
        lock.lock();
    }
    lock.unlock();
    auto agent = std::make_shared<AgentProcess>();
    platform::Result<StartedAgent> started =
        settings_.starter ? settings_.starter() : StartAgentProcess(settings_.launch);
    if (!started) {
        return platform::Error{started.error()};
    }
    agent->process = std::move(started).value();
    lock.lock();
    if (shuttingDown_) {
        lock.unlock();
        KillAgent(agent->process);
        AgentExited(agent->process, kExitWaitMs);
        ReapAgent(agent->process);
        return platform::Error{kHostClosing};
    }
    agent->generation = ++generation_;
    agent_ = agent;
    StartThreads(agent);
    stateCv_.wait_for(lock, std::chrono::milliseconds(settings_.helloTimeoutMs),
                      [&] { return agent->helloReceived || agent->dead || shuttingDown_; });
    if (agent->helloReceived && !agent->dead && !shuttingDown_) {
        return {};
    }
    Outbox out;
    MarkAgentDead(agent, out);
    lock.unlock();
    CarryOut(out);
    StopAgent(agent);
    lock.lock();
    if (agent_ == agent) {
        agent_.reset();
    }
    return platform::Error{kNoHello};
}

void ClipboardAgentBridge::StartThreads(const std::shared_ptr<AgentProcess>& agent) {
    agent->writer = std::thread([this, agent] { WriterMain(agent); });
    agent->reader = std::thread([this, agent] { ReaderMain(agent); });
}

void ClipboardAgentBridge::WriterMain(std::shared_ptr<AgentProcess> agent) {
    Lock lock(mutex_);
    for (;;) {
        agent->queueCv.wait(lock,
                            [&] { return agent->closing || agent->dead || !agent->queue.empty(); });
        if (agent->dead || agent->queue.empty()) {
            break;
        }
        std::string frame = std::move(agent->queue.front());
        agent->queue.pop_front();
        lock.unlock();
        const bool written = WriteFrame(agent->process.toAgent.Get(), frame);
        lock.lock();
        if (!written) {
            Outbox out;
            MarkAgentDead(agent, out);
            lock.unlock();
            KillAgent(agent->process);
            CarryOut(out);
            lock.lock();
            break;
        }
    }
    agent->writerFinished = true;
}

void ClipboardAgentBridge::ReaderMain(std::shared_ptr<AgentProcess> agent) {
    FrameReader reader(false);
    std::string buffer(kHostReadBytes, '\0');
    for (;;) {
        // The agent's output ends when it does; a dead agent whose output
        // some other process still holds open ends the reading too.
        pollfd fds[2] = {{agent->process.fromAgent.Get(), POLLIN, 0},
                         {agent->process.process.Get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[0].revents == 0) {
            break;  // only the process's end
        }
        const ssize_t n = read(agent->process.fromAgent.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // the agent's output ended
        }
        const FrameReader::Result r = DrainFrames(
            reader, buffer.data(), static_cast<size_t>(n), [&](FrameType, std::string& body) {
                JsonValue message = ParseJson(body);
                Outbox out;
                Lock lock(mutex_);
                const bool go = Dispatch(lock, agent, message, out);
                lock.unlock();
                CarryOut(out);
                return go ? FrameVerdict::kContinue : FrameVerdict::kStop;
            });
        if (r != FrameReader::Result::kNeedMore) {
            break;
        }
    }
    Outbox out;
    {
        Lock lock(mutex_);
        MarkAgentDead(agent, out);
    }
    KillAgent(agent->process);
    CarryOut(out);
    agent->readerFinished = true;
}

bool ClipboardAgentBridge::Dispatch(Lock& lock, const std::shared_ptr<AgentProcess>& agent,
                                    JsonRef message, Outbox& out) {
    std::string op;
    if (!ReadOp(message, op)) {
        return false;
    }
    if (!agent->helloReceived) {
        uint64_t version = 0;
        if (op != "Hello" || !JsonUintMember(message, "version", 1, 1, version)) {
            return false;
        }
        agent->helloReceived = true;
        stateCv_.notify_all();
        return true;
    }
    const bool current = agent == agent_ && !agent->dead;
    const std::string list = JsonGetString(message, "list", "");
    const bool setMatches = [&] {
        return !shuttingDown_ && agent == agent_ && setState_ == SetState::kWaiting &&
               JsonIsString(JsonGet(message, "list")) && setList_ == list;
    }();
    if (op == "Ready") {
        uint64_t seq = 0;
        if (!setMatches || !JsonUintMember(message, "seq", 0, 0xFFFFFFFFu, seq)) {
            return true;
        }
        lock.unlock();
        if (link_.noteAgentWrite) {
            link_.noteAgentWrite(static_cast<uint32_t>(seq));
        }
        lock.lock();
        if (!shuttingDown_ && agent == agent_ && setState_ == SetState::kWaiting &&
            setList_ == list) {
            setState_ = SetState::kReady;
            stateCv_.notify_all();
            out.hold = true;
        }
        return true;
    }
    if (op == "SetFailed") {
        if (setMatches) {
            setState_ = SetState::kFailed;
            stateCv_.notify_all();
            out.hold = true;
        }
        return true;
    }
    if (op == "Cleared") {
        const auto pending = [&] {
            return std::any_of(pendingClears_.begin(), pendingClears_.end(),
                               [&](const auto& c) { return c.first == list; });
        };
        if (!current || !pending()) {
            return true;
        }
        uint64_t seq = 0;
        if (JsonUintMember(message, "seq", 1, 0xFFFFFFFFu, seq) && link_.noteAgentWrite) {
            lock.unlock();
            link_.noteAgentWrite(static_cast<uint32_t>(seq));
            lock.lock();
        }
        std::erase_if(pendingClears_, [&](const auto& c) { return c.first == list; });
        out.hold = true;
        return true;
    }
    if (op == "Pull") {
        return OnPull(agent, message, out);
    }
    if (op == "Ack") {
        OnAck(agent, message);
        return true;
    }
    if (op == "Cancel") {
        OnCancel(agent, message, out);
        return true;
    }
    if (op == "Lost") {
        std::shared_ptr<VirtualList> l = current ? FindList(list) : nullptr;
        if (l && l->active && !l->lost) {
            l->lost = true;
            JsonValue m = JsonMakeObject();
            JsonSetString(m, "type", "clipboard-virtual-lost");
            JsonSetString(m, "list", l->id);
            TellSession(l->session, std::move(m), out);
        }
        return true;
    }
    if (op == "Release") {
        std::shared_ptr<VirtualList> l = current ? FindList(list) : nullptr;
        if (!l || (setState_ == SetState::kWaiting && setList_ == l->id)) {
            return true;
        }
        if (l->active && !l->lost) {
            JsonValue m = JsonMakeObject();
            JsonSetString(m, "type", "clipboard-virtual-lost");
            JsonSetString(m, "list", l->id);
            TellSession(l->session, std::move(m), out);
        }
        RemoveList(l, "list-gone", true, out);
        return true;
    }
    return op == "Done";  // ignored; anything else is a protocol error
}

void ClipboardAgentBridge::MarkAgentDead(const std::shared_ptr<AgentProcess>& agent, Outbox& out) {
    if (!agent || agent->dead) {
        return;
    }
    agent->dead = true;
    agent->queue.clear();
    agent->queueCv.notify_all();
    stateCv_.notify_all();
    if (agent != agent_) {
        return;
    }
    std::vector<std::shared_ptr<VirtualPull>> pulls;
    for (const auto& [id, pull] : pullsById_) {
        if (pull->generation == agent->generation) {
            pulls.push_back(pull);
        }
    }
    for (const auto& pull : pulls) {
        EndPull(pull, {}, true, true, out);
    }
    const std::string waiting = setState_ == SetState::kWaiting ? setList_ : std::string();
    for (const auto& l : lists_) {
        if (l->active && !l->lost && l->id != waiting) {
            JsonValue m = JsonMakeObject();
            JsonSetString(m, "type", "clipboard-virtual-lost");
            JsonSetString(m, "list", l->id);
            TellSession(l->session, std::move(m), out);
        }
    }
    lists_.clear();
    if (setState_ == SetState::kWaiting) {
        setState_ = SetState::kFailed;
    }
    pendingClears_.clear();
    out.hold = true;
}

void ClipboardAgentBridge::StopAgent(const std::shared_ptr<AgentProcess>& agent) {
    {
        Lock lock(mutex_);
        agent->closing = true;
        agent->queueCv.notify_all();
    }
    if (!WaitFlag(agent->writerFinished, kWriterDrainMs)) {
        KillAgent(agent->process);
    }
    // A write that blocks on a full pipe ends once its reader is killed.
    while (!WaitFlag(agent->writerFinished, kJoinWaitMs)) {
        KillAgent(agent->process);
    }
    if (agent->writer.joinable()) {
        agent->writer.join();
    }
    agent->process.toAgent.Reset();  // the agent sees the end of its input
    if (!AgentExited(agent->process, kExitWaitMs)) {
        KillAgent(agent->process);
    }
    while (!WaitFlag(agent->readerFinished, kJoinWaitMs)) {
        KillAgent(agent->process);
    }
    if (agent->reader.joinable()) {
        agent->reader.join();
    }
    Outbox out;
    {
        Lock lock(mutex_);
        MarkAgentDead(agent, out);
    }
    CarryOut(out);
    AgentExited(agent->process, kExitWaitMs);
    ReapAgent(agent->process);
}

// --- lists ------------------------------------------------------------------

std::shared_ptr<ClipboardAgentBridge::VirtualList> ClipboardAgentBridge::FindList(
    const std::string& id) const {
    for (const auto& l : lists_) {
        if (l->id == id) {
            return l;
        }
    }
    return nullptr;
}

void ClipboardAgentBridge::RemoveList(const std::shared_ptr<VirtualList>& list,
                                      const std::string& reason, bool tell, Outbox& out) {
    std::vector<std::shared_ptr<VirtualPull>> pulls;
    for (const auto& [id, pull] : pullsById_) {
        if (pull->list == list->id) {
            pulls.push_back(pull);
        }
    }
    for (const auto& pull : pulls) {
        FailPull(pull, reason, tell, out);
    }
    std::erase(lists_, list);
    if (setState_ == SetState::kWaiting && setList_ == list->id) {
        setState_ = SetState::kFailed;
        stateCv_.notify_all();
    }
}

void ClipboardAgentBridge::ScheduleClear(const std::string& list, Outbox& out) {
    if (!LiveAgent()) {
        return;
    }
    pendingClears_.push_back({list, BridgeNowMs() + settings_.setTimeoutMs});
    out.clears.push_back({agent_, list});
    out.hold = true;
}

void ClipboardAgentBridge::RetireActiveList(const std::string& newSession, Outbox& out) {
    std::shared_ptr<VirtualList> active;
    for (const auto& l : lists_) {
        if (l->active) {
            active = l;
        }
    }
    if (!active) {
        return;
    }
    active->active = false;
    if (!active->lost) {
        RemoveList(active, "list-gone", true, out);
        if (active->session != newSession) {
            JsonValue m = JsonMakeObject();
            JsonSetString(m, "type", "clipboard-virtual-lost");
            JsonSetString(m, "list", active->id);
            TellSession(active->session, std::move(m), out);
        }
        return;
    }
    for (;;) {
        std::vector<std::shared_ptr<VirtualList>> inactive;
        for (const auto& l : lists_) {
            if (!l->active) {
                inactive.push_back(l);
            }
        }
        if (inactive.size() <= kMaxInactiveLists) {
            break;
        }
        RemoveList(inactive.front(), "list-gone", true, out);
    }
}

PublishResult ClipboardAgentBridge::PublishVirtualList(const std::string& session,
                                                       const std::string& id,
                                                       std::vector<VirtualFileItem> items) {
    std::lock_guard<std::mutex> publish(publishMutex_);
    {
        Lock lock(mutex_);
        if (shuttingDown_) {
            return Unavailable(kHostClosing);
        }
    }
    if (const platform::Result<void> agent = EnsureAgent(); !agent) {
        return Unavailable(std::string(kUnavailable) + ": " + agent.error());
    }
    JsonValue set = JsonMakeObject();
    JsonSetString(set, "op", "Set");
    JsonSetString(set, "list", id);
    JsonSet(set, "items", FileListToJson(items));
    std::string frame = AgentFrame(std::move(set));
    if (frame.empty()) {
        return {413, "too-large", kTooLarge};
    }

    Lock lock(mutex_);
    if (!LiveAgent() || shuttingDown_) {
        return Unavailable(kUnavailable);
    }
    const std::shared_ptr<AgentProcess> agent = agent_;
    Outbox out;
    std::shared_ptr<VirtualList> list;
    for (const auto& l : lists_) {
        if (l->active && l->id == id && l->session == session && l->items == items) {
            list = l;  // published again as it was: the same record
        }
    }
    if (!list) {
        RetireActiveList(session, out);
        if (std::shared_ptr<VirtualList> other = FindList(id)) {
            RemoveList(other, "list-gone", true, out);
        }
        list = std::make_shared<VirtualList>();
        list->id = id;
        list->session = session;
        list->items = std::move(items);
        lists_.push_back(list);
    }
    setState_ = SetState::kWaiting;
    setList_ = id;
    setDeadline_ = BridgeNowMs() + settings_.setTimeoutMs;
    lock.unlock();
    out.hold = true;
    CarryOut(out);

    lock.lock();
    const auto waiting = [&] { return setState_ == SetState::kWaiting && setList_ == id; };
    if (waiting()) {
        if (agent_ == agent && !agent->dead) {
            QueueFrame(agent, std::move(frame));
        } else {
            setState_ = SetState::kFailed;
        }
    }
    stateCv_.wait_for(lock, std::chrono::milliseconds(settings_.setTimeoutMs),
                      [&] { return !waiting() || agent->dead || shuttingDown_; });
    PublishResult result;
    Outbox after;
    if (setState_ == SetState::kReady && setList_ == id && !shuttingDown_ && FindList(id) == list &&
        list->active) {
        list->lost = false;
    } else if (waiting() && !agent->dead && !shuttingDown_) {
        MarkAgentDead(agent, after);
        lock.unlock();
        CarryOut(after);
        StopAgent(agent);
        lock.lock();
        if (agent_ == agent) {
            agent_.reset();
        }
        result = Unavailable(kSetTimedOut);
    } else {
        if (FindList(id) == list) {
            const bool wasActive = list->active;
            RemoveList(list, "list-gone", true, after);
            if (wasActive && !shuttingDown_) {
                ScheduleClear(id, after);
            }
        }
        result = Unavailable(kSetFailed);
    }
    setState_ = SetState::kNone;
    after.hold = true;
    lock.unlock();
    CarryOut(after);
    return result;
}

bool ClipboardAgentBridge::WithdrawVirtualList(const std::string& session, const std::string& id) {
    Outbox out;
    bool withdrawn = false;
    {
        Lock lock(mutex_);
        std::shared_ptr<VirtualList> list = FindList(id);
        if (!shuttingDown_ && list && list->active && list->session == session) {
            RemoveList(list, "list-gone", true, out);
            ScheduleClear(id, out);
            withdrawn = true;
        }
    }
    CarryOut(out);
    return withdrawn;
}

void ClipboardAgentBridge::DropSessionState(const std::function<bool(const std::string&)>& closed,
                                            const std::string& reason, bool tell, bool lostNotice) {
    Outbox out;
    {
        Lock lock(mutex_);
        if (shuttingDown_ || (lists_.empty() && pullsById_.empty())) {
            return;
        }
        std::vector<std::shared_ptr<VirtualList>> lists = lists_;
        for (const auto& l : lists) {
            if (!closed(l->session)) {
                continue;
            }
            const bool wasActive = l->active;
            if (lostNotice && l->active && !l->lost) {
                JsonValue m = JsonMakeObject();
                JsonSetString(m, "type", "clipboard-virtual-lost");
                JsonSetString(m, "list", l->id);
                TellSession(l->session, std::move(m), out);
            }
            RemoveList(l, reason, tell, out);
            if (wasActive) {
                ScheduleClear(l->id, out);
            }
        }
        std::vector<std::shared_ptr<VirtualPull>> pulls;
        for (const auto& [id, pull] : pullsById_) {
            if (closed(pull->session)) {
                pulls.push_back(pull);
            }
        }
        for (const auto& pull : pulls) {
            FailPull(pull, reason, tell, out);
        }
    }
    CarryOut(out);
}

void ClipboardAgentBridge::OnSessionsClosed(const std::vector<std::string>& openSessions) {
    DropSessionState(
        [&](const std::string& s) {
            return std::find(openSessions.begin(), openSessions.end(), s) == openSessions.end();
        },
        "session-closed", false, false);
}

void ClipboardAgentBridge::OnClipboardDisabled() {
    DropSessionState([](const std::string&) { return true; }, "clipboard-disabled", true, true);
}

void ClipboardAgentBridge::ShutdownBridge() {
    {
        Lock lock(mutex_);
        if (shutDown_) {
            return;
        }
        shutDown_ = true;
        shuttingDown_ = true;
        stateCv_.notify_all();
        timerCv_.notify_all();
    }
    std::shared_ptr<AgentProcess> taken;
    {
        std::lock_guard<std::mutex> publish(publishMutex_);
        Lock lock(mutex_);
        Outbox ignored;  // the technicians are not told
        std::vector<std::shared_ptr<VirtualPull>> pulls;
        for (const auto& [id, pull] : pullsById_) {
            pulls.push_back(pull);
        }
        for (const auto& pull : pulls) {
            FailPull(pull, "host-exit", false, ignored);
        }
        for (const auto& l : lists_) {
            if (l->active) {
                QueueFrame(agent_, ClearFrame(l->id));
            }
        }
        lists_.clear();
        pendingClears_.clear();
        setState_ = SetState::kNone;
        taken = std::move(agent_);
    }
    if (timer_.joinable()) {
        timer_.join();
    }
    if (taken) {
        StopAgent(taken);
    }
    {
        std::lock_guard<std::mutex> send(sendMutex_);
        sendEnabled_ = false;
    }
    if (link_.setPollPause) {
        link_.setPollPause(0);
    }
}

void ClipboardAgentBridge::ComputeHold() {
    std::lock_guard<std::mutex> hold(holdMutex_);
    uint64_t until = 0;
    {
        Lock lock(mutex_);
        if (setState_ == SetState::kWaiting) {
            until = setDeadline_;
        }
        for (const auto& c : pendingClears_) {
            until = std::max(until, c.second);
        }
    }
    if (!link_.setPollPause) {
        return;
    }
    const uint64_t now = BridgeNowMs();
    link_.setPollPause(now < until ? std::min(until - now, settings_.setTimeoutMs) : 0);
}

void ClipboardAgentBridge::CarryOut(Outbox& out) {
    if (out.hold) {
        ComputeHold();
    }
    std::vector<std::shared_ptr<VirtualPull>> announce;
    if (!out.clears.empty() || !out.announce.empty()) {
        Lock lock(mutex_);
        for (auto& [agent, list] : out.clears) {
            if (agent == agent_ && !agent->dead) {
                QueueFrame(agent, ClearFrame(list));
            }
        }
        for (const auto& pull : out.announce) {
            if (!pull->finished) {
                announce.push_back(pull);
            }
        }
    }
    Outbox failed;
    {
        std::lock_guard<std::mutex> send(sendMutex_);
        if (sendEnabled_) {
            for (const auto& [session, text] : out.messages) {
                send_(session, text);
            }
            for (const auto& pull : announce) {
                Announce(pull, failed);
            }
        } else {
            failed.announce = announce;
        }
    }
    if (failed.announce.empty()) {
        return;
    }
    Outbox next;
    {
        Lock lock(mutex_);
        for (const auto& pull : failed.announce) {
            FailPull(pull, "session-closed", false, next);
        }
    }
    CarryOut(next);
}

pid_t ClipboardAgentBridge::AgentPid() {
    Lock lock(mutex_);
    return LiveAgent() ? agent_->process.pid : 0;
}

size_t ClipboardAgentBridge::ListCount() {
    Lock lock(mutex_);
    return lists_.size();
}

}  // namespace marlune
