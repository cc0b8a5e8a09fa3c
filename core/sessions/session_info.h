#pragma once
// Who is logged on in a login session, from where, and which sessions the
// service serves.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/json_value.h"
#include "platform/sessions/session_provider.h"

namespace marlune {

struct SessionInfo {
    bool hasUser = false;
    std::string user;      // "domain\name", or the name alone without a domain
    std::string client;    // the remote client's name
    std::string clientIp;  // dotted IPv4 of the client, empty for other families
    bool remote = false;
    bool disconnected = false;
};

uint32_t CurrentSessionId();
SessionInfo QuerySessionInfo(uint32_t sessionId);
// The session the single-child service serves.
uint32_t ServiceTargetSession();
// The sessions the multi-session service serves, console first.
std::vector<uint32_t> MultiSessionTargets();
// Sets "user", "client", "clientIp", "session" and "state" of the current session.
void AddSessionInfo(JsonRef object);

}  // namespace marlune
