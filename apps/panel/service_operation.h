#pragma once
// The panel's service install and uninstall: our own executable run
// elevated with the service tools' switches, and the code it ended with.

#include <cstdint>
#include <string>

#include "platform/servicemanager/elevation.h"

namespace marlune {

constexpr int kErrorCancelled = 1223;  // the user declined the elevation
constexpr int kErrorAccessDenied = 5;
constexpr int kServiceOperationNoPath = 2;
// A run that gave no exit code to read (it could not start, or outlived
// the wait) did not do the work: it is reported as a failure, never as
// success.
constexpr int kServiceOperationFailed = 1;
constexpr uint32_t kServiceOperationWaitMs = 60000;

// pkexec's exit codes when the user dismissed its dialog, and when it could
// not authorise at all.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

int RunServiceOperation(platform::Elevator& elevator, const std::string& ownExe, bool install,
                        int panelPid);

}  // namespace marlune
