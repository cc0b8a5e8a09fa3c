#include "host/bridge/relay_streams.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <set>
#include <thread>
#include <vector>

#include "core/bridge/bridge_status.h"
#include "host/bridge/bridge_protocol.h"
#include "platform/fd/unique_fd.h"
#include "platform/net/tcp_socket.h"

namespace marlune {

namespace {

constexpr std::string_view kNoDirectReason = "Direct non attivo";
constexpr std::string_view kTooManyReason = "troppe connessioni";
constexpr std::string_view kUnreachableReason = "server locale non raggiungibile";

std::atomic<uint16_t> g_targetPort{0};

std::mutex g_portSetMutex;
std::set<uint16_t> g_relayPorts;

void AddRelayPort(uint16_t port) {
    std::lock_guard<std::mutex> lock(g_portSetMutex);
    g_relayPorts.insert(port);
}

void RemoveRelayPort(uint16_t port) {
    std::lock_guard<std::mutex> lock(g_portSetMutex);
    g_relayPorts.erase(port);
}

}  // namespace

struct RelayStream {
    explicit RelayStream(uint32_t streamId) : id(streamId) {}
    ~RelayStream() {
        if (localPort != 0) {
            RemoveRelayPort(localPort);
        }
    }

    const uint32_t id;
    platform::UniqueFd socket;  // closed only when the record is freed
    uint16_t localPort = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> queue;  // relay to local server
    uint64_t queued = 0;
    uint64_t credit = kRelayWindowBytes;  // host to relay
    bool closed = false;
};

namespace {

// Runs body on a thread the session's table owns; the thread keeps the
// session alive until it has recorded its end.
template <typename Body>
void StartStreamThread(const std::shared_ptr<BridgeSession>& session, Body body) {
    RelayStreamTable& table = session->streams;
    std::lock_guard<std::mutex> lock(table.threadMutex);
    ++table.running;
    table.threads.emplace_back([session, body = std::move(body)]() mutable {
        body();
        RelayStreamTable& owner = session->streams;
        std::lock_guard<std::mutex> ended(owner.threadMutex);
        owner.ended.push_back(std::this_thread::get_id());
        if (--owner.running == 0) {
            owner.allEnded.notify_all();
        }
    });
}

// Joins the threads that have said they ended; each is at most returning.
void JoinEndedStreamThreads(RelayStreamTable& table) {
    std::vector<std::thread> finished;
    {
        std::lock_guard<std::mutex> lock(table.threadMutex);
        for (const std::thread::id id : table.ended) {
            auto it =
                std::find_if(table.threads.begin(), table.threads.end(),
                             [id](const std::thread& thread) { return thread.get_id() == id; });
            if (it != table.threads.end()) {
                finished.push_back(std::move(*it));
                table.threads.erase(it);
            }
        }
        table.ended.clear();
    }
    for (std::thread& thread : finished) {
        thread.join();
    }
}

std::shared_ptr<RelayStream> FindStream(BridgeSession& session, uint32_t id) {
    std::lock_guard<std::mutex> lock(session.streams.mutex);
    auto it = session.streams.streams.find(id);
    return it == session.streams.streams.end() ? nullptr : it->second;
}

void RemoveStream(BridgeSession& session, uint32_t id) {
    std::lock_guard<std::mutex> lock(session.streams.mutex);
    session.streams.streams.erase(id);
}

uint16_t LocalPortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// Connects to the local server from a loopback port that is marked as a
// relay stream's before the connection exists: the server may accept and
// admit it before connect() returns here, and must already see it as relayed
// then. On success localPort holds the marked port; on failure nothing stays
// marked.
platform::UniqueFd ConnectLoopback(uint16_t port, uint16_t& localPort) {
    localPort = 0;
    platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        return fd;
    }
    const int one = 1;
    setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fd.Reset();
        return fd;
    }
    const uint16_t bound = LocalPortOf(fd.Get());
    if (bound == 0) {
        fd.Reset();
        return fd;
    }
    AddRelayPort(bound);
    address.sin_port = htons(port);
    if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        RemoveRelayPort(bound);
        fd.Reset();
        return fd;
    }
    localPort = bound;
    return fd;
}

// Sends what the local server wrote, within the credit the relay gave;
// false when the stream closed or the session can no longer send.
bool ForwardToRelay(const std::shared_ptr<BridgeSession>& session,
                    const std::shared_ptr<RelayStream>& stream, const char* data, size_t length) {
    while (length > 0) {
        size_t piece = 0;
        {
            std::unique_lock<std::mutex> lock(stream->mutex);
            stream->changed.wait(lock, [&] { return stream->credit > 0 || stream->closed; });
            if (stream->closed) {
                return false;
            }
            piece = static_cast<size_t>(std::min<uint64_t>(length, stream->credit));
            stream->credit -= piece;
        }
        if (!SendRelayFrame(*session, kRelayData, stream->id, std::string_view(data, piece))) {
            CloseRelayStream(stream, *session, false);
            return false;
        }
        data += piece;
        length -= piece;
    }
    return true;
}

void RelayStreamWriter(std::shared_ptr<BridgeSession> session,
                       std::shared_ptr<RelayStream> stream) {
    for (;;) {
        std::string block;
        {
            std::unique_lock<std::mutex> lock(stream->mutex);
            stream->changed.wait(lock, [&] { return !stream->queue.empty() || stream->closed; });
            if (stream->closed) {
                break;
            }
            block = std::move(stream->queue.front());
            stream->queue.pop_front();
            stream->queued -= block.size();
        }
        size_t written = 0;
        while (written < block.size()) {
            const long n = platform::TcpSendSome(stream->socket.Get(), block.data() + written,
                                                 block.size() - written);
            if (n <= 0) {
                break;
            }
            written += static_cast<size_t>(n);
        }
        if (written < block.size()) {
            CloseRelayStream(stream, *session, true);
            break;
        }
        SendRelayFrame(*session, kRelayCredit, stream->id,
                       BigEndian32(static_cast<uint32_t>(block.size())));
    }
}

void RelayStreamConnector(std::shared_ptr<BridgeSession> session,
                          std::shared_ptr<RelayStream> stream, uint16_t port) {
    uint16_t localPort = 0;
    platform::UniqueFd fd = ConnectLoopback(port, localPort);
    int socketFd = -1;
    bool usable = false;
    {
        std::lock_guard<std::mutex> lock(stream->mutex);
        stream->localPort = localPort;
        usable = fd.Valid() && !stream->closed;
        if (usable) {
            socketFd = fd.Get();
            stream->socket = std::move(fd);
        }
    }
    if (!usable) {
        fd.Reset();
        if (CloseRelayStream(stream, *session, false)) {
            SendRelayFrame(*session, kRelayRefused, stream->id, kUnreachableReason);
        }
        return;
    }
    SendRelayFrame(*session, kRelayConnected, stream->id);
    StartStreamThread(session, [session, stream] { RelayStreamWriter(session, stream); });

    std::vector<char> buffer(kRelayReadBytes);
    for (;;) {
        const long n = platform::TcpReceive(socketFd, buffer.data(), buffer.size());
        if (n <= 0) {
            break;
        }
        if (!ForwardToRelay(session, stream, buffer.data(), static_cast<size_t>(n))) {
            return;
        }
    }
    CloseRelayStream(stream, *session, true);
}

void OpenStream(const std::shared_ptr<BridgeSession>& session, uint32_t id) {
    JoinEndedStreamThreads(session->streams);
    const uint16_t port = g_targetPort.load();
    if (port == 0) {
        SendRelayFrame(*session, kRelayRefused, id, kNoDirectReason);
        return;
    }
    auto stream = std::make_shared<RelayStream>(id);
    {
        std::lock_guard<std::mutex> lock(session->streams.mutex);
        if (session->streams.streams.size() >= RelayStreamTable::kMaxStreams) {
            SendRelayFrame(*session, kRelayRefused, id, kTooManyReason);
            return;
        }
        session->streams.streams.emplace(id, stream);
    }
    StartStreamThread(session,
                      [session, stream, port] { RelayStreamConnector(session, stream, port); });
}

void QueueData(const std::shared_ptr<BridgeSession>& session,
               const std::shared_ptr<RelayStream>& stream, std::string_view payload) {
    {
        std::lock_guard<std::mutex> lock(stream->mutex);
        if (stream->closed) {
            return;
        }
        if (stream->queued + payload.size() <= kRelayWindowBytes) {
            stream->queue.emplace_back(payload);
            stream->queued += payload.size();
            stream->changed.notify_all();
            return;
        }
    }
    // The relay sent beyond the window it was given.
    CloseRelayStream(stream, *session, true);
}

}  // namespace

void SetBridgeRelayTarget(uint16_t port) {
    g_targetPort.store(port);
}

uint16_t BridgeRelayTarget() {
    return g_targetPort.load();
}

bool IsBridgeRelayConnection(const std::string& address, int port) {
    if (address != "127.0.0.1" || port <= 0 || port > 65535) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_portSetMutex);
    return g_relayPorts.count(static_cast<uint16_t>(port)) != 0;
}

void DispatchRelayFrame(const std::shared_ptr<BridgeSession>& session, std::string_view message) {
    const std::optional<RelayFrame> frame = ParseRelayFrame(message);
    if (!frame) {
        return;
    }
    if (frame->type == kRelayPing) {
        if (message.size() == kRelayClockFrameLength) {
            SetRelayServerTime(ReadBigEndian64(frame->payload));
        }
        return;
    }
    const std::shared_ptr<RelayStream> stream = FindStream(*session, frame->streamId);
    switch (frame->type) {
        case kRelayOpen:
            if (!stream) {
                OpenStream(session, frame->streamId);
            }
            break;
        case kRelayData:
            if (stream && !frame->payload.empty()) {
                QueueData(session, stream, frame->payload);
            }
            break;
        case kRelayCredit:
            if (stream && frame->payload.size() == 4) {
                std::lock_guard<std::mutex> lock(stream->mutex);
                stream->credit += ReadBigEndian32(frame->payload);
                stream->changed.notify_all();
            }
            break;
        case kRelayClose:
            if (stream) {
                CloseRelayStream(stream, *session, false);
            }
            break;
        default:
            break;
    }
}

bool CloseRelayStream(const std::shared_ptr<RelayStream>& stream, BridgeSession& session,
                      bool notify) {
    {
        std::lock_guard<std::mutex> lock(stream->mutex);
        if (stream->closed) {
            return false;
        }
        stream->closed = true;
        stream->queue.clear();
        stream->queued = 0;
        stream->changed.notify_all();
        if (stream->socket.Valid()) {
            platform::TcpShutdown(stream->socket.Get(), platform::ShutdownHow::kBoth);
        }
    }
    RemoveStream(session, stream->id);
    if (notify) {
        SendRelayFrame(session, kRelayClose, stream->id);
    }
    return true;
}

RelayStreamTable::~RelayStreamTable() {
    for (std::thread& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();  // it is returning from its last statement
        } else if (thread.joinable()) {
            thread.join();
        }
    }
}

void CloseAllRelayStreams(BridgeSession& session) {
    std::vector<std::shared_ptr<RelayStream>> snapshot;
    {
        std::lock_guard<std::mutex> lock(session.streams.mutex);
        for (const auto& [id, stream] : session.streams.streams) {
            snapshot.push_back(stream);
        }
    }
    for (const auto& stream : snapshot) {
        CloseRelayStream(stream, session, false);
    }
    RelayStreamTable& table = session.streams;
    std::vector<std::thread> threads;
    {
        std::unique_lock<std::mutex> lock(table.threadMutex);
        const bool drained = table.allEnded.wait_for(
            lock, std::chrono::milliseconds(CurrentBridgeTimings().streamDrainMs),
            [&] { return table.running == 0; });
        if (!drained) {
            // A thread still sends on the relay connection: ending the
            // connection fails that send, so every join below returns.
            session.handleClosed = true;
            session.socket->Shutdown();
        }
        threads = std::move(table.threads);
        table.threads.clear();
        table.ended.clear();
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace marlune
