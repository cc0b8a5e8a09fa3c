#include "service/main/host_child.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/sessions/session_mode.h"
#include "core/text/path.h"
#include "service/main/service_hooks.h"

extern char** environ;

namespace marlune {

namespace {

// A child gets this long to end after its stop event, and this much more
// after it was killed.
constexpr int kStopWaitMs = 3000;
constexpr int kKillWaitMs = 1000;

bool Replaced(const char* entry) {
    for (const char* name : {"DISPLAY=", "XAUTHORITY=", "XDG_SESSION_ID=", "NOTIFY_SOCKET="}) {
        if (std::strncmp(entry, name, std::strlen(name)) == 0) {
            return true;
        }
    }
    return false;
}

// The service's own environment, with the session's display and id; the
// child does not talk to systemd for the service.
std::vector<std::string> ChildEnvironment(uint32_t sessionId) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        if (!Replaced(*e)) {
            env.emplace_back(*e);
        }
    }
    if (const std::optional<SasDisplay> display = CurrentServiceHooks().sessionDisplay(sessionId)) {
        env.push_back("DISPLAY=" + display->display);
        if (!display->xauthority.empty()) {
            env.push_back("XAUTHORITY=" + display->xauthority);
        }
    }
    env.push_back("XDG_SESSION_ID=" + std::to_string(sessionId));
    return env;
}

}  // namespace

std::unique_ptr<platform::NamedEvent> CreateChildStopEvent(uint32_t sessionId) {
    std::unique_ptr<platform::NamedEvent> event =
        platform::NamedEvent::Create(ServiceStopEventName(sessionId), true, false);
    if (event) {
        event->Reset();
    }
    return event;
}

std::unique_ptr<ChildProcess> SpawnHostChild(uint32_t sessionId, bool sessionMode) {
    const std::string exe = CurrentServiceHooks().ownExecutablePath();
    if (exe.empty()) {
        return nullptr;
    }
    std::vector<std::string> argv = {exe, "--host"};
    if (sessionMode) {
        argv.push_back("--session");
    }
    return ChildProcess::Spawn(argv, ChildEnvironment(sessionId), PathParent(exe));
}

void StopHostChild(HostChild& child) {
    if (child.process) {
        if (child.stopEvent) {
            child.stopEvent->Set();
        }
        if (!child.process->WaitForExit(kStopWaitMs)) {
            child.process->Kill();
            child.process->WaitForExit(kKillWaitMs);
        }
        child.process->TakeExit();
        child.process.reset();
    }
    if (child.stopEvent) {
        child.stopEvent->Reset();
    }
}

}  // namespace marlune
