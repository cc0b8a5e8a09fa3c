#pragma once
// The temporary session service "MarluneSession": a copy of the program in
// the machine's program folder, run as a service that one user may start,
// so that a copy run without installation gets the machine account's rights
// for that user's session. It removes itself when it starts.

#include <string>
#include <string_view>

namespace marlune {

// <Program Files>/Marlune/sessione; empty when the program folder is unknown.
std::string SessionCopyFolder();
// The copy itself, in that folder.
std::string SessionCopyPath();

// "--session-setup <SID>" (run as root): 0 ready, 5 not elevated, 87 not a
// SID, 3 the folder is unusable (not a folder of root's, or a link), 20 the
// copy failed, 21 no service manager, 22 the previous session service still
// runs, 23 it is still being removed, 24 creation failed, 25 the SID names
// no account, 26 the account could not be granted the service.
int SetupSessionService(std::string_view sid);

// Starts the session service and waits up to 10 s for it to run.
bool StartSessionService();

}  // namespace marlune
