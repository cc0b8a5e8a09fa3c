/*
 * Connects to a session's Unix socket, checks which process answers, sends one request and then
 * reads frames out of shared memory. Connect runs the handshake up to the ready reply, whose GUID
 * names the shared frame and its event, and answers with opened once both are mapped. From then on
 * Capture uses the socket for cursor commands and for noticing a reopen or a hang-up, while pixels
 * arrive through the event and the frame's key. The handler gets a private copy, which the next
 * captured frame overwrites.
 */
#include "stream/capture/wgc_bridge_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sessions/session_provider.h"

namespace marlune {

namespace {

// Session 0 is where services run, never a user's tray.
bool KnownSession(uint32_t session) {
    return session != 0 && session != platform::kNoSession;
}

}  // namespace

bool IsTrustedBridgeServer(int fd, uint32_t session) {
    if (!KnownSession(session))
        return false;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0)
        return false;
    if (platform::CurrentSessionProvider().ProcessSessionId(cred.pid) != session)
        return false;
    // The same binary alone is not enough: any account can run it.
    if (cred.uid != 0) {
        // A non-root server must belong to the session's user: uid 1000 is refused for a session
        // whose user is 1001, and so is any uid when no user is found.
        const auto user = platform::SessionUser(session);
        if (!user || user->uid != cred.uid)
            return false;
    }
    const std::string server = ProcessImagePath(cred.pid);
    // An unreadable link gives an empty path; without the first test, two failed lookups would
    // compare equal and pass.
    return !server.empty() && server == ProcessImagePath(getpid());
}

// The status starts as kNoBridge, so each early return reports that unless kBridgeUnavailable
// replaces it. Failed steps simply return null: the half-built client's destructor closes the
// socket and its members drop what they mapped.
std::unique_ptr<WgcBridgeClient> WgcBridgeClient::Connect(const BridgeRequestParams& p,
                                                          uint32_t session,
                                                          BridgeConnectStatus* status) {
    *status = BridgeConnectStatus::kNoBridge;
    if (!KnownSession(session))
        return nullptr;
    const std::string path = BridgeSocketPath(session);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return nullptr;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    std::unique_ptr<WgcBridgeClient> c(new WgcBridgeClient);
    c->fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (c->fd_ < 0 || connect(c->fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return nullptr;
    }
    if (!IsTrustedBridgeServer(c->fd_, session))
        return nullptr;

    BridgeRequest req;
    // The 64-bit LUID travels as two words: 0x0000000100000002 gives low 2 and high 1.
    req.luidLow = static_cast<uint32_t>(p.adapterLuid);
    req.luidHigh = static_cast<int32_t>(p.adapterLuid >> 32);
    req.width = static_cast<uint32_t>(p.width);
    req.height = static_cast<uint32_t>(p.height);
    req.cursorCapture = p.cursorCapture ? 1 : 0;
    req.hdr = p.hdr ? 1 : 0;
    if (!SetBridgeDeviceName(&req, p.deviceName))
        return nullptr;
    uint8_t msg[kBridgeRequestSize];
    EncodeBridgeRequest(req, msg);
    if (!SendBridgeMessage(c->fd_, msg, sizeof msg))
        return nullptr;

    // The server has 150 ms for its first reply; an accepted reply restarts the clock with 2000 ms
    // for ready. A second accepted is refused, so the wait can't be extended again.
    uint64_t deadline = BridgeNowMs() + 150;
    bool accepted = false;
    for (;;) {
        uint8_t reply[kBridgeReplySize + 1];
        size_t size = 0;
        const BridgeRead r = ReadBridgeMessage(c->fd_, reply, sizeof reply, &size);
        if (r == BridgeRead::Closed)
            return nullptr;
        if (r == BridgeRead::NoData) {
            if (BridgeNowMs() >= deadline)
                return nullptr;
            BridgeSleepMs(1);
            continue;
        }
        if (size != kBridgeReplySize)
            return nullptr;
        const uint32_t type = BridgeWord(reply);
        if (type == kBridgeAccepted) {
            if (accepted)
                return nullptr;
            accepted = true;
            deadline = BridgeNowMs() + 2000;
            continue;
        }
        if (type == kBridgeUnavailable) {
            *status = BridgeConnectStatus::kNoWindowCapture;
            return nullptr;
        }
        if (type != kBridgeReady)
            return nullptr;
        BridgeGuid guid;
        std::memcpy(guid.data(), reply + 4, 16);
        const std::string shared = BridgeSharedName(guid);
        c->frame_ = SharedFrame::Open(shared);
        const PixelFormat want = p.hdr ? PixelFormat::Rgba16Float : PixelFormat::Bgra8;
        if (!c->frame_ || c->frame_->width() != p.width || c->frame_->height() != p.height ||
            c->frame_->format() != want) {
            return nullptr;
        }
        c->event_ = SharedEvent::Open(shared + ".Frame");
        if (!c->event_ || !SendBridgeWord(c->fd_, kBridgeOpened))
            return nullptr;
        c->cursorCapture_ = p.cursorCapture;
        *status = BridgeConnectStatus::kConnected;
        return c;
    }
}

WgcBridgeClient::~WgcBridgeClient() {
    if (fd_ >= 0) {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
    }
}

int WgcBridgeClient::Capture(int timeoutMs, bool cursorCapture, const FrameHandler& handler) {
    const uint64_t start = BridgeNowMs();
    uint8_t reply[kBridgeReplySize + 1];
    size_t size = 0;
    // At most one message is read per call, without waiting. A reopen word ends the call as
    // kReopen, any other message as kError.
    const BridgeRead r = ReadBridgeMessage(fd_, reply, sizeof reply, &size);
    if (r == BridgeRead::Closed)
        return kError;
    if (r == BridgeRead::Message) {
        return size == kBridgeReplySize && BridgeWord(reply) == kBridgeReopen ? kReopen : kError;
    }
    // Sent only on a change, and the new state is stored after the send succeeds, so a failure
    // leaves the old one.
    if (cursorCapture != cursorCapture_) {
        if (!SendBridgeWord(fd_, cursorCapture ? kBridgeCursorOn : kBridgeCursorOff))
            return kError;
        cursorCapture_ = cursorCapture;
    }
    const uint64_t end = start + static_cast<uint64_t>(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        const uint64_t now = BridgeNowMs();
        // Waits in slices of up to 10 ms, so 25 ms becomes about 10, 10 and 5. A timeout of 0
        // still polls once.
        const int wait = now >= end ? 0 : static_cast<int>(std::min<uint64_t>(10, end - now));
        if (event_->Wait(wait)) {
            // The event is just a hint and the key decides: while key 1 hasn't been given, the
            // loop goes on until the deadline.
            const auto got = frame_->AcquireKey(1, 0);
            if (got == SharedFrame::Acquire::Acquired) {
                picture_.Reset(frame_->width(), frame_->height(), frame_->format());
                const size_t row = static_cast<size_t>(picture_.stride);
                for (int y = 0; y < picture_.height; ++y) {
                    std::memcpy(picture_.Row(y),
                                frame_->pixels() + static_cast<size_t>(y) * frame_->stride(), row);
                }
                const bool handled = handler(picture_);
                // Released even when the handler fails, or the writer could not take key 0 again.
                const bool released = frame_->ReleaseKey(0);
                return handled && released ? kFrame : kError;
            }
            if (got == SharedFrame::Acquire::Failed)
                return kError;
        }
        if (BridgeNowMs() >= end)
            return kTimeout;
    }
}

}  // namespace marlune
