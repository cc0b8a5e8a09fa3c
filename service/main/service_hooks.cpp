#include "service/main/service_hooks.h"

#include <systemd/sd-journal.h>
#include <unistd.h>

#include "core/filesystem/process_helpers.h"
#include "core/firewall/firewall_rules.h"
#include "core/sessions/session_info.h"
#include "core/sessions/session_mode.h"
#include "core/text/file.h"
#include "core/text/path.h"
#include "platform/clock/host_clock.h"
#include "platform/servicemanager/service_manager.h"
#include "platform/sessions/display_owner.h"
#include "platform/sessions/session_provider.h"
#include "service/control/service_names.h"
#include "service/control/session_service.h"
#include "service/sas/sas_policy.h"

namespace marlune {

namespace {

// The journal's priorities for the design's event types.
constexpr int kJournalError = 3;
constexpr int kJournalWarning = 4;

std::optional<SasDisplay> SessionDisplay(uint32_t session) {
    const std::optional<platform::SessionRecord> record =
        platform::CurrentSessionProvider().Query(session);
    if (!record || record->display.empty()) {
        return std::nullopt;
    }
    return SasDisplay{record->display, platform::LocalDisplayAuthorityFile(record->display)};
}

void WriteJournal(const ChildExitEvent& event) {
    sd_journal_send("MESSAGE=%s", event.text.c_str(), "PRIORITY=%i",
                    event.warning ? kJournalWarning : kJournalError, "SYSLOG_IDENTIFIER=Marlune",
                    "MARLUNE_EVENT_ID=%u", event.eventId, "MARLUNE_EVENT_CATEGORY=0", nullptr);
}

// The session service leaves the service list as soon as it runs; a copy
// of the program made for it goes too (Linux lets a running program's file
// be removed).
void RemoveSessionService() {
    platform::CurrentServiceManager().Delete(kSessionServiceName);
    const std::string copy = SessionCopyPath();
    if (!copy.empty() && IsSameFile(OwnExecutablePath(), copy)) {
        unlink(copy.c_str());
        rmdir(SessionCopyFolder().c_str());
    }
}

ServiceHooks DefaultHooks() {
    ServiceHooks hooks;
    hooks.ownExecutablePath = [] { return OwnExecutablePath(); };
    hooks.sessionDisplay = SessionDisplay;
    hooks.targetSession = [] { return ServiceTargetSession(); };
    hooks.interactiveSessions = [] { return MultiSessionTargets(); };
    hooks.multiSessionMode = [] { return MultiSessionMode(); };
    hooks.eventLog = WriteJournal;
    hooks.nowMs = [] { return static_cast<uint64_t>(platform::host_clock::MonotonicMs()); };
    hooks.ensureFirewallRules = [] { EnsureFirewallRules(); };
    hooks.restoreSasPolicy = [] { RestoreSasPolicy(); };
    hooks.sendSasNow = [] { return SendSasNow(); };
    hooks.removeSessionService = RemoveSessionService;
    return hooks;
}

ServiceHooks& Hooks() {
    static ServiceHooks hooks = DefaultHooks();
    return hooks;
}

}  // namespace

ServiceHooks& CurrentServiceHooks() {
    return Hooks();
}

void ResetServiceHooks() {
    Hooks() = DefaultHooks();
}

}  // namespace marlune
