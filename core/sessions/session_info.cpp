#include "core/sessions/session_info.h"

namespace marlune {

using platform::CurrentSessionProvider;
using platform::kNoSession;
using platform::SessionState;

uint32_t CurrentSessionId() {
    auto& sessions = CurrentSessionProvider();
    uint32_t id = sessions.OwnSessionId();
    return id != kNoSession ? id : sessions.ActiveConsoleSessionId();
}

SessionInfo QuerySessionInfo(uint32_t sessionId) {
    SessionInfo info;
    if (sessionId == kNoSession) {
        return info;
    }
    auto rec = CurrentSessionProvider().Query(sessionId);
    if (!rec) {
        return info;
    }
    info.hasUser = !rec->userName.empty();
    if (info.hasUser) {
        info.user = rec->domain.empty() ? rec->userName : rec->domain + "\\" + rec->userName;
    }
    info.client = rec->clientName;
    info.clientIp = platform::Ipv4Literal(rec->clientAddress);
    info.remote = rec->remote;
    info.disconnected = rec->state == SessionState::Disconnected;
    return info;
}

uint32_t ServiceTargetSession() {
    auto& sessions = CurrentSessionProvider();
    const uint32_t console = sessions.ActiveConsoleSessionId();
    if (console != kNoSession && QuerySessionInfo(console).hasUser) {
        return console;
    }
    std::vector<platform::SessionRecord> all;
    sessions.Enumerate(all);
    uint32_t candidate = kNoSession;
    int count = 0;
    for (const auto& r : all) {
        if (r.id == 0 || r.id == console || r.state != SessionState::Active) {
            continue;
        }
        if (!r.userName.empty() && r.remote) {
            candidate = r.id;
            ++count;
        }
    }
    return count == 1 ? candidate : console;
}

std::vector<uint32_t> MultiSessionTargets() {
    auto& sessions = CurrentSessionProvider();
    std::vector<uint32_t> out;
    const uint32_t console = sessions.ActiveConsoleSessionId();
    if (console != kNoSession) {
        out.push_back(console);
    }
    std::vector<platform::SessionRecord> all;
    sessions.Enumerate(all);  // on failure, what was found so far
    for (const auto& r : all) {
        if (r.id == 0 || r.id == console || r.id >= 0x10000 || r.userName.empty()) {
            continue;
        }
        if (r.state == SessionState::Active || r.state == SessionState::Connected ||
            r.state == SessionState::Disconnected) {
            out.push_back(r.id);
        }
    }
    return out;
}

void AddSessionInfo(JsonRef object) {
    const uint32_t id = CurrentSessionId();
    SessionInfo info = QuerySessionInfo(id);
    JsonSetString(object, "user", info.user);
    JsonSetString(object, "client", info.client);
    JsonSetString(object, "clientIp", info.clientIp);
    JsonSetInt64(object, "session", static_cast<int64_t>(id));
    JsonSetString(object, "state", info.disconnected ? "disconnected" : "active");
}

}  // namespace marlune
