#include "host/api/session_table.h"

#include <algorithm>
#include <cstdio>

#include "core/access/credential_primitives.h"
#include "core/auth/request_gates.h"
#include "core/http/http_responses.h"
#include "core/identity/identity.h"
#include "platform/crypto/crypto.h"
#include "stream/capture/capture_errors.h"

namespace marlune {

bool SessionOwner::Owns(const SessionOwner& creator) const {
    return !address.empty() && address == creator.address &&
           ConstantTimeEquals(tokenHash, creator.tokenHash);
}

SessionEntry* SessionTable::Find(std::string_view sessionId) {
    for (SessionEntry& entry : entries_) {
        if (entry.sessionId == sessionId) {
            return &entry;
        }
    }
    return nullptr;
}

SessionEntry* SessionTable::FindOwned(std::string_view sessionId, const SessionOwner& requester) {
    SessionEntry* entry = Find(sessionId);
    return entry != nullptr && requester.Owns(entry->owner) ? entry : nullptr;
}

bool SessionTable::Append(SessionEntry entry) {
    if (full() || Find(entry.sessionId) != nullptr) {
        return false;
    }
    entries_.push_back(std::move(entry));
    return true;
}

std::shared_ptr<RtcSession> SessionTable::Remove(std::string_view sessionId) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->sessionId == sessionId) {
            std::shared_ptr<RtcSession> session = std::move(it->session);
            entries_.erase(it);
            return session;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<RtcSession>> SessionTable::RemoveIf(
    const std::function<bool(const SessionEntry&)>& pick) {
    std::vector<std::shared_ptr<RtcSession>> removed;
    auto keep = std::stable_partition(entries_.begin(), entries_.end(),
                                      [&](const SessionEntry& e) { return !pick(e); });
    for (auto it = keep; it != entries_.end(); ++it) {
        removed.push_back(std::move(it->session));
    }
    entries_.erase(keep, entries_.end());
    return removed;
}

std::vector<std::shared_ptr<RtcSession>> SessionTable::Sessions() const {
    std::vector<std::shared_ptr<RtcSession>> sessions;
    sessions.reserve(entries_.size());
    for (const SessionEntry& entry : entries_) {
        sessions.push_back(entry.session);
    }
    return sessions;
}

platform::Result<std::string> NewSessionId() {
    uint8_t b[16];
    if (!platform::RandomBytes(b, sizeof b)) {
        return platform::Error{FormatHresultError("Session ID", platform::kEFail)};
    }
    // A version-4 GUID, as the platform's GUID source would make one.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return std::string(text);
}

std::string SessionClientAddress(const HttpRequest& request, bool direct) {
    return direct ? ClientAddress(request) : std::string();
}

SessionOwner SessionOwnerOf(const HttpRequest& request, bool direct) {
    SessionOwner owner;
    owner.address = SessionClientAddress(request, direct);
    owner.tokenHash = Sha256Hex(DirectCookie(request));
    return owner;
}

}  // namespace marlune
