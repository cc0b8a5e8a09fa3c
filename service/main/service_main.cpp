#include "service/main/service_main.h"

#include <errno.h>
#include <signal.h>

#include <memory>

#include "platform/ipc/named_event.h"
#include "platform/servicemanager/service_notify.h"
#include "service/main/control_handler.h"
#include "service/main/service_hooks.h"
#include "service/sas/sas.h"

namespace marlune {

namespace {

enum class ServiceStatusState { kStartPending, kRunning, kStopPending, kStopped };

// The stop's wait hint: the children's 3 s and 1 s, and a little more.
constexpr uint32_t kStopWaitHintMs = 5000;

// Only root may open the request event: a host that is not root is refused
// before it gets here.
constexpr mode_t kSasEventMode = 0600;

void ReportServiceStatus(ServiceStatusState state, int exitCode, uint32_t waitHintMs) {
    if (!platform::StartedAsNotifyService()) {
        return;
    }
    switch (state) {
        case ServiceStatusState::kStartPending:
            platform::NotifyServiceNeedsTime(waitHintMs);
            break;
        case ServiceStatusState::kRunning:
            platform::NotifyServiceReady("Running");
            break;
        case ServiceStatusState::kStopPending:
            platform::NotifyServiceStopping("Stopping");
            platform::NotifyServiceNeedsTime(waitHintMs);
            break;
        case ServiceStatusState::kStopped:
            platform::NotifyServiceStopping(exitCode == 0 ? "Stopped"
                                                          : "Stopped: " + std::to_string(exitCode));
            break;
    }
}

constexpr uint32_t kStartWaitHintMs = 3000;

void BlockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

int RunServiceBody(bool sessionMode, ServiceEvents& events) {
    ServiceHooks& hooks = CurrentServiceHooks();
    std::unique_ptr<platform::NamedEvent> sas =
        platform::NamedEvent::Create(kSasRequestEvent, false, false, kSasEventMode);
    if (!sas || !events.stop.valid() || !events.sessionChange.valid()) {
        const int error = errno != 0 ? errno : EIO;
        ReportServiceStatus(ServiceStatusState::kStopped, error, 0);
        return error;
    }
    events.sasRequest = sas.get();
    ReportServiceStatus(ServiceStatusState::kRunning, 0, 0);
    if (sessionMode) {
        hooks.removeSessionService();
    } else {
        hooks.ensureFirewallRules();
    }
    if (sessionMode || !hooks.multiSessionMode()) {
        RunSingleChildLoop(events, sessionMode);
    } else {
        RunMultiSessionLoop(events);
    }
    if (sessionMode) {
        hooks.restoreSasPolicy();
    }
    events.sasRequest = nullptr;
    ReportServiceStatus(ServiceStatusState::kStopped, 0, 0);
    return 0;
}

int RunServiceDispatcher(bool sessionMode) {
    if (!platform::StartedAsNotifyService()) {
        return 1;
    }
    BlockStopSignals();
    ReportServiceStatus(ServiceStatusState::kStartPending, 0, kStartWaitHintMs);
    ServiceEvents events;
    int result = 0;
    {
        ServiceControlHandler handler(events, [] {
            ReportServiceStatus(ServiceStatusState::kStopPending, 0, kStopWaitHintMs);
        });
        result = RunServiceBody(sessionMode, events);
    }
    return result;
}

}  // namespace marlune
