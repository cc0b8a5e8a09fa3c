#pragma once
// What the service asks of the machine, replaceable so that tests can give
// it sessions, displays, a clock and an event log of their own. The defaults
// are the real ones (logind, the journal, the registry, systemd).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/sas/sas.h"

namespace marlune {

// One unexpected end of a host child, as the event log receives it.
struct ChildExitEvent {
    uint32_t eventId = 0;
    bool warning = false;  // else an error
    std::string text;
};

struct ServiceHooks {
    // The program the host children run ("<exe> --host").
    std::function<std::string()> ownExecutablePath;
    // The X display of a session, with its authority file.
    std::function<std::optional<SasDisplay>(uint32_t session)> sessionDisplay;
    std::function<uint32_t()> targetSession;
    std::function<std::vector<uint32_t>()> interactiveSessions;
    std::function<bool()> multiSessionMode;
    std::function<void(const ChildExitEvent&)> eventLog;
    // Milliseconds of a monotonic clock (the design's tick count).
    std::function<uint64_t()> nowMs;
    std::function<void()> ensureFirewallRules;
    std::function<void()> restoreSasPolicy;
    std::function<platform::Result<void>()> sendSasNow;
    // The session service's own removal when it starts.
    std::function<void()> removeSessionService;
};

ServiceHooks& CurrentServiceHooks();
void ResetServiceHooks();

}  // namespace marlune
