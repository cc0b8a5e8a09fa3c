/*
 * Listens on a per-session Unix socket and streams captured monitor frames to clients through
 * shared memory. The accept loop gives each client a Connection whose thread reads one request,
 * creates a shared frame, a shared event and a capture session, and then alternates between
 * reading commands and pulling a frame. The socket carries only requests, commands and replies;
 * the pixels go through the shared frame. One stop flag ends the accept loop and the connection
 * threads, and the accept loop joins connections that have finished.
 */
#include "stream/capture/wgc_bridge_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <thread>

#include "stream/capture/wgc_session.h"
#include "stream/displays/display_source.h"

namespace marlune {

namespace {

bool SendReply(int fd, uint32_t type, const BridgeGuid* guid = nullptr) {
    uint8_t buf[kBridgeReplySize];
    EncodeBridgeReply(type, guid, buf);
    return SendBridgeMessage(fd, buf, sizeof buf);
}

// Polls without waiting. A readable socket whose peek yields 0 bytes has reached the end of the
// stream, while pending data counts as open and stays queued because of MSG_PEEK.
bool PeerOpen(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) < 0)
        return false;
    if (p.revents & (POLLHUP | POLLERR))
        return false;
    if (p.revents & POLLIN) {
        uint8_t b;
        if (recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
            return false;
    }
    return true;
}

bool DefaultFindDisplay(const std::string& name, uint64_t luid, uint64_t* monitor) {
    for (const auto& d : EnumerateDisplays()) {
        if (!EqualsNoCase(d.deviceName, name) || !d.adapter || d.adapter->luid != luid)
            continue;
        *monitor = d.monitor ? d.monitor : (d.output ? d.output->monitor : 0);
        return *monitor != 0;
    }
    return false;
}

class Connection {
  public:
    Connection(int fd, const std::atomic<bool>& stop, const BridgeServerOptions& o)
        : fd_(fd), stop_(stop), options_(o), thread_([this] { Run(); }) {}
    // Joining first keeps the descriptor from being closed, and its number perhaps reused, while
    // the thread still works with it.
    ~Connection() {
        thread_.join();
        close(fd_);
    }
    bool finished() const { return finished_.load(std::memory_order_acquire); }

  private:
    void Run() {
        Handshake();
        // After the last reply the peer gets up to 1000 ms to close first, before shutdown cuts
        // the connection.
        const uint64_t start = BridgeNowMs();
        while (!stop_.load() && BridgeNowMs() - start < 1000 && PeerOpen(fd_))
            BridgeSleepMs(2);
        shutdown(fd_, SHUT_RDWR);
        finished_.store(true, std::memory_order_release);
    }

    void Handshake() {
        // One byte more than a request, so that an overlong message shows a wrong size instead of
        // passing as a valid request cut to length.
        uint8_t buf[kBridgeRequestSize + 1];
        size_t size = 0;
        const uint64_t start = BridgeNowMs();
        for (;;) {
            if (stop_.load())
                return;
            const BridgeRead r = ReadBridgeMessage(fd_, buf, sizeof buf, &size);
            if (r == BridgeRead::Closed)
                return;
            if (r == BridgeRead::Message)
                break;
            if (BridgeNowMs() - start >= 1000)
                return;
            BridgeSleepMs(2);
        }
        if (size != kBridgeRequestSize)
            return;
        const BridgeRequest req = DecodeBridgeRequest(buf);
        if (!ValidBridgeRequest(req))
            return;
        if (!SendReply(fd_, kBridgeAccepted))
            return;
        bool unavailable = false;
        // Serve also returns true when the client leaves or sends something unexpected; then no
        // closing reply goes out.
        if (!Serve(req, &unavailable)) {
            SendReply(fd_, unavailable ? kBridgeUnavailable : kBridgeFailed);
        }
    }

    // False for a failure; true when the connection simply ends.
    bool Serve(const BridgeRequest& req, bool* unavailable) {
        uint64_t monitor = 0;
        const std::string name = BridgeDeviceName(req);
        auto find = options_.findDisplay ? options_.findDisplay : DefaultFindDisplay;
        if (!find(name, req.Luid(), &monitor))
            return false;

        const PixelFormat format = req.hdr ? PixelFormat::Rgba16Float : PixelFormat::Bgra8;
        // The event's name is the frame's name plus ".Frame", so the one GUID in the ready reply
        // identifies both objects.
        const BridgeGuid guid = RandomGuid();
        const std::string shared = BridgeSharedName(guid);
        auto frame = SharedFrame::Create(shared, static_cast<int>(req.width),
                                         static_cast<int>(req.height), format);
        if (!frame)
            return false;
        bool existed = false;
        auto event = SharedEvent::Create(shared + ".Frame", &existed);
        if (!event)
            return existed;

        WgcSession::Options so;
        so.monitor = monitor;
        so.cursorCapture = req.cursorCapture != 0;
        // A runtime that lacks either control makes Create fail with unavailable set, and the
        // client is told kBridgeUnavailable instead of kBridgeFailed.
        so.requireBorderAndCursorControl = true;
        so.hdr = req.hdr != 0;
        auto created =
            WgcSession::Create(options_.runtime ? options_.runtime() : nullptr, so, unavailable);
        if (!created)
            return false;
        std::unique_ptr<WgcSession> session = std::move(created).value();
        // Ready goes out only once the capture has started. If it cannot be sent there is nobody
        // left to tell of a failure, so the connection just ends.
        if (!SendReply(fd_, kBridgeReady, &guid))
            return true;

        bool opened = false;
        // Limits only the wait for kBridgeOpened. No frame is pulled before that message, and
        // after it the loop has no time limit.
        const uint64_t deadline = BridgeNowMs() + 1000;
        while (!stop_.load()) {
            uint8_t cmd[kBridgeCommandSize + 1];
            size_t size = 0;
            const BridgeRead r = ReadBridgeMessage(fd_, cmd, sizeof cmd, &size);
            if (r == BridgeRead::Closed)
                return true;
            const bool have = r == BridgeRead::Message;
            if (have && size != kBridgeCommandSize)
                return true;
            const uint32_t value = have ? BridgeWord(cmd) : 0;
            if (!opened) {
                if (have) {
                    if (value != kBridgeOpened)
                        return true;
                    opened = true;
                } else {
                    if (BridgeNowMs() >= deadline)
                        return true;
                    BridgeSleepMs(1);
                }
                continue;
            }
            if (have) {
                if (value > kBridgeCursorOn)
                    return true;
                session->SetCursorCapture(value == kBridgeCursorOn);
            }
            bool error = false, sizeChanged = false;
            FramePull(*session, *frame, *event, &error, &sizeChanged);
            if (error)
                return false;
            // The shared frame is created for one size and format, so a change ends the
            // connection. The reply is sent before the event is set, so that a client woken by the
            // event finds the message waiting.
            if (sizeChanged) {
                SendReply(fd_, kBridgeReopen);
                event->Set();
                return true;
            }
        }
        return true;
    }

    void FramePull(WgcSession& session, SharedFrame& frame, SharedEvent& event, bool* error,
                   bool* sizeChanged) {
        WgcSession::PullContext ctx;
        ctx.monitorCapture = true;
        ctx.width = frame.width();
        ctx.height = frame.height();
        // Returns true on each path; trouble is reported through error and sizeChanged, not
        // through ctx.conversionFailed. A different pixel format counts as a size change, since it
        // too needs a new shared frame.
        ctx.convert = [&](const Picture& p) {
            if (p.format != frame.format()) {
                *sizeChanged = true;
                return true;
            }
            // The frame changes hands by key: this side takes it with 0 and hands it over with 1,
            // so it is not overwritten until it has been released with 0 again. A 50 ms timeout
            // drops the picture without an error.
            const auto got = frame.AcquireKey(0, 50);
            if (got == SharedFrame::Acquire::Timeout)
                return true;  // skip this frame
            if (got == SharedFrame::Acquire::Failed) {
                *error = true;
                return true;
            }
            // The smaller stride bounds the copy, so neither row is overrun: with strides of 7680
            // and 7936 bytes, 7680 are copied.
            const size_t row = std::min<size_t>(static_cast<size_t>(frame.stride()),
                                                static_cast<size_t>(p.stride));
            for (int y = 0; y < frame.height(); ++y) {
                std::memcpy(frame.pixels() + static_cast<size_t>(y) * frame.stride(), p.Row(y),
                            row);
            }
            // The release precedes the event, so that a reader woken by it can take key 1 at once.
            if (!frame.ReleaseKey(1) || !event.Set())
                *error = true;
            return true;
        };
        bool pullError = false;
        const uint64_t start = BridgeNowMs();
        bool got = session.PullFrame(ctx, &pullError);
        while (!got && !pullError && !ctx.sizeChanged && !*sizeChanged) {
            // The 8 ms budget covers the whole loop: a wake-up after 3 ms that brings no frame
            // leaves 5 ms for the next wait.
            const uint64_t elapsed = BridgeNowMs() - start;
            if (elapsed >= 8 || !session.WaitEvent(static_cast<int>(8 - elapsed)))
                break;
            got = session.PullFrame(ctx, &pullError);
        }
        if (pullError)
            *error = true;
        if (ctx.sizeChanged)
            *sizeChanged = true;
    }

    int fd_;
    const std::atomic<bool>& stop_;
    const BridgeServerOptions& options_;
    std::atomic<bool> finished_{false};
    // Declared last because the thread starts running in the constructor and uses the members
    // above, which must be initialized by then.
    std::thread thread_;
};

}  // namespace

void WgcBridgeServer(const std::atomic<bool>& stop, const BridgeServerOptions& options) {
    const std::string path = BridgeSocketPath(options.session);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || path.empty() || path.size() >= sizeof addr.sun_path) {
        if (fd >= 0)
            close(fd);
        std::fputs("Marlune WGC tray bridge unavailable\n", stderr);
        return;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Only the first server of a session may listen: a live socket of
    // another server is left alone, a stale one is replaced.
    {
        const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const bool live =
            probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0)
            close(probe);
        if (live) {
            close(fd);
            return;
        }
    }
    // The socket is bound under a name of this process's own and moved to
    // the session's path once it listens: a socket at that path that does
    // not listen yet would refuse the host, and look stale to another server.
    const std::string pending = path + "." + std::to_string(getpid());
    sockaddr_un pendingAddr{};
    pendingAddr.sun_family = AF_UNIX;
    if (pending.size() >= sizeof pendingAddr.sun_path) {
        close(fd);
        std::fputs("Marlune WGC tray bridge unavailable\n", stderr);
        return;
    }
    std::memcpy(pendingAddr.sun_path, pending.c_str(), pending.size() + 1);
    // bind fails when the name already exists, as it may after an earlier process with the same
    // pid.
    unlink(pending.c_str());
    // Creates the socket file without access for group and others. The mask is process-wide, so it
    // is restored right after bind.
    const mode_t old = umask(077);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&pendingAddr), sizeof pendingAddr) == 0;
    umask(old);
    if (!bound || listen(fd, kBridgeMaxConnections) != 0 ||
        rename(pending.c_str(), path.c_str()) != 0) {
        if (bound)
            unlink(pending.c_str());
        close(fd);
        std::fputs("Marlune WGC tray bridge unavailable\n", stderr);
        return;
    }
    std::list<std::unique_ptr<Connection>> connections;
    auto reap = [&] { connections.remove_if([](const auto& c) { return c->finished(); }); };
    while (!stop.load()) {
        reap();
        pollfd p{fd, POLLIN, 0};
        // The timeout bounds how long a set stop flag or a finished connection goes unnoticed.
        const int r = poll(&p, 1, 100);
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
                continue;
            break;
        }
        // Connections may have finished during the poll, and their slots should count as free.
        reap();
        if (connections.size() >= kBridgeMaxConnections) {
            // No free instance: the host sees its connection end at once.
            close(client);
            continue;
        }
        connections.push_back(std::make_unique<Connection>(client, stop, options));
    }
    close(fd);
    unlink(path.c_str());
    // Joins the threads before returning, since they hold references to stop and options.
    connections.clear();
}

}  // namespace marlune
