#pragma once
// What "marlune start" and "marlune stop" do besides asking the host: the
// service through the service manager (elevated through systemctl when the
// user may not), the session's tray started or the session's own host and
// tray ended.

#include <sys/types.h>
#include <string>
#include <vector>

#include "platform/errors/result.h"

namespace marlune {

// Starts the installed service unless it runs or is starting, and waits
// for it to run, or the message when it could not be started.
platform::Result<void> StartServiceForCli();

// Stops the installed service and waits for it: whether something was
// stopped, or the message on failure.
platform::Result<bool> StopServiceForCli();

// The product's host and tray processes of this user and this set of named
// objects (the same runtime folder), never this process.
std::vector<pid_t> SessionProgramProcesses();

// Asks them to end and waits up to 4 s; true when one was there.
bool StopSessionPrograms();

// The session's tray holds its mutex.
bool TrayIsRunning();

// Starts exe --tray detached, in a session of its own.
bool LaunchTray(const std::string& exe);

}  // namespace marlune
