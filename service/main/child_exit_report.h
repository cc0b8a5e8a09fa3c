#pragma once
// The diagnostics of a host child that ended unexpectedly: a line on the
// debugger output, an event (1001) in the journal, and the time and code in
// the registry (SOFTWARE\Marlune\ServiceDiag), which the status API shows.

#include <sys/types.h>

#include <cstdint>

namespace marlune {

inline constexpr uint32_t kChildExitEventId = 1001;

void ReportChildExit(pid_t pid, uint32_t sessionId, bool codeKnown, uint32_t exitCode,
                     int lastError);

}  // namespace marlune
