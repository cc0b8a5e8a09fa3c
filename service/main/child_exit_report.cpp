#include "service/main/child_exit_report.h"

#include <time.h>

#include <cstdio>
#include <string>

#include "platform/log/debug_output.h"
#include "platform/registry/registry_store.h"
#include "service/diag/service_diag.h"
#include "service/main/service_hooks.h"

namespace marlune {

namespace {

// The event text's limit.
constexpr size_t kTextLimit = 256;

std::string UtcNow() {
    const time_t now = time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ",
                  static_cast<unsigned>(utc.tm_year + 1900), static_cast<unsigned>(utc.tm_mon + 1),
                  static_cast<unsigned>(utc.tm_mday), static_cast<unsigned>(utc.tm_hour),
                  static_cast<unsigned>(utc.tm_min), static_cast<unsigned>(utc.tm_sec));
    return text;
}

}  // namespace

void ReportChildExit(pid_t pid, uint32_t sessionId, bool codeKnown, uint32_t exitCode,
                     int lastError) {
    char text[kTextLimit + 1];
    const unsigned long p = static_cast<unsigned long>(pid);
    const unsigned long s = sessionId;
    if (codeKnown) {
        std::snprintf(text, sizeof text,
                      "Marlune host child (pid=%lu, session=%lu) exited unexpectedly with code "
                      "0x%08lX (%lu)",
                      p, s, static_cast<unsigned long>(exitCode),
                      static_cast<unsigned long>(exitCode));
    } else {
        std::snprintf(text, sizeof text,
                      "Marlune host child (pid=%lu, session=%lu) exited unexpectedly "
                      "(GetExitCodeProcess failed: %lu)",
                      p, s, static_cast<unsigned long>(lastError));
    }
    platform::WriteDebugOutput(text);
    CurrentServiceHooks().eventLog(
        ChildExitEvent{kChildExitEventId, codeKnown && exitCode == 0, text});
    const platform::RegistryStore machine = platform::RegistryStore::Machine();
    machine.SetString(kServiceDiagKey, "LastChildExitAt", UtcNow());
    if (codeKnown) {
        machine.SetDword(kServiceDiagKey, "LastChildExitCode", exitCode);
    } else {
        machine.DeleteValue(kServiceDiagKey, "LastChildExitCode");
    }
}

}  // namespace marlune
