#pragma once
// A host child of the service: "<exe> --host" (" --session" for the session
// service) run as root on the X display of its session, and the named stop
// event through which the service asks it to end.

#include <cstdint>
#include <memory>

#include "platform/ipc/named_event.h"
#include "service/main/child_process.h"

namespace marlune {

struct HostChild {
    std::unique_ptr<ChildProcess> process;
    std::unique_ptr<platform::NamedEvent> stopEvent;
};

// The session's stop event (ServiceStopEventName), made afresh and reset.
std::unique_ptr<platform::NamedEvent> CreateChildStopEvent(uint32_t sessionId);

// Null when the program could not be started.
std::unique_ptr<ChildProcess> SpawnHostChild(uint32_t sessionId, bool sessionMode);

// Signals the stop event, waits up to 3 s for the child, then kills it and
// waits up to 1 s more; the process is forgotten and the event reset.
void StopHostChild(HostChild& child);

}  // namespace marlune
