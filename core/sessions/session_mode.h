#pragma once
// Whether this machine runs one host per login session, and the names of
// the named objects that depend on it.

#include <cstdint>
#include <string>

#include "core/json/json_value.h"

namespace marlune {

// Computed once per process from the machine settings' "sessions" member.
bool MultiSessionMode();
// The rule itself: "on" and "off" decide; anything else follows whether
// the machine is a multi-user remote-desktop server.
bool ComputeMultiSessionMode(JsonRef machineSettings, bool multiUserServer);
// True when an RDP server that gives each user a session of their own is
// installed here.
bool IsMultiUserRemoteDesktopServer();

// Multi-session mode, a valid session, and not the console's.
bool IsSeatSession();

std::string HostMutexName(uint32_t sessionId);
std::string HostMutexName();
std::string ServiceStopEventName(uint32_t sessionId);

// Forgets the cached mode (tests only).
void ResetMultiSessionModeForTesting();

}  // namespace marlune
