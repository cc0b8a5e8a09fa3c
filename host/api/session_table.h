#pragma once
// The host's viewer sessions: at most eight entries, each binding one
// RtcSession to the client that created it, with that viewer's remote-control
// wishes. Every read or change of the table or of an entry happens under the
// host's shared mutex (HostState::mutex); nothing here locks by itself.
// Sessions taken out of the table are released, and texts to sessions sent,
// only after that mutex is let go.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/http_request.h"
#include "platform/errors/result.h"

namespace marlune {

class RtcSession;

constexpr size_t kMaxViewerSessions = 8;

// Who may act on a session: the client address of the request that created
// it and the SHA-256 (hex) of the login token it carried. A viewer behind
// the same NAT or relay as another technician has the address but not the
// token.
struct SessionOwner {
    std::string address;
    std::string tokenHash;

    // An owner without an address (a loopback request) owns nothing.
    bool Owns(const SessionOwner& creator) const;
};

struct SessionEntry {
    std::string sessionId;
    SessionOwner owner;  // owner.address is the entry's clientAddress
    std::string displayId;
    std::string hostAddress;
    bool direct = false;
    std::shared_ptr<RtcSession> session;
    bool blockInput = false;
    bool privacy = false;
    bool clipboardDisabled = false;

    const std::string& clientAddress() const { return owner.address; }
};

class SessionTable {
  public:
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    bool full() const { return entries_.size() >= kMaxViewerSessions; }

    SessionEntry* Find(std::string_view sessionId);
    // The entry only when it is there and the requester owns it.
    SessionEntry* FindOwned(std::string_view sessionId, const SessionOwner& requester);
    // Appends at the end; false (nothing added) when the id is already
    // present or the table is full.
    bool Append(SessionEntry entry);
    // Removes the entry, keeping the order of the others; its session, or
    // null when there was none.
    std::shared_ptr<RtcSession> Remove(std::string_view sessionId);
    // Removes every entry the predicate picks; their sessions, in order.
    std::vector<std::shared_ptr<RtcSession>> RemoveIf(
        const std::function<bool(const SessionEntry&)>& pick);
    // Every live session, in order.
    std::vector<std::shared_ptr<RtcSession>> Sessions() const;

    std::vector<SessionEntry>& entries() { return entries_; }
    const std::vector<SessionEntry>& entries() const { return entries_; }

  private:
    std::vector<SessionEntry> entries_;
};

// The most recent viewer-session error and when it happened (GetTickCount64
// milliseconds); an empty text means none.
struct LastSessionError {
    std::string text;
    uint64_t tick = 0;

    void Set(std::string message, uint64_t now) {
        text = std::move(message);
        tick = now;
    }
    void Clear() {
        text.clear();
        tick = 0;
    }
    // A session's own error becomes the host's last one; a session that
    // connected after it was noted takes it back.
    void Note(const std::string& sessionError, uint64_t connectedAtTick, uint64_t now) {
        if (!sessionError.empty()) {
            Set(sessionError, now);
        } else if (connectedAtTick > tick) {
            Clear();
        }
    }
};

// A new session id: a random GUID in upper-case hex groups of 8-4-4-4-12
// (36 characters), or the step's text when no random bytes could be had.
platform::Result<std::string> NewSessionId();

// The address that ties requests to their sessions: ClientAddress on a
// Direct listener. On the loopback listener nothing a request carries can
// be trusted as a viewer's address (X-Forwarded-For included), so it is
// empty there, which owns no session.
std::string SessionClientAddress(const HttpRequest& request, bool direct);
// The address and the hash of the request's login cookie.
SessionOwner SessionOwnerOf(const HttpRequest& request, bool direct);

}  // namespace marlune
