#pragma once
// The one place that knows every command-line switch of the executable: a
// fixed sequence of tests on the arguments and on the whole command text
// picks exactly one role.

#include <string>
#include <vector>

namespace marlune {

enum class Role {
    kSetup,
    kPanel,
    kApplyUpdate,
    kInstallVdd,
    kClipboardProbe,
    kClipboardAgent,
    kConsole,
    kService,
    kServiceSession,
    kSessionSetup,
    kInstallService,
    kUninstallService,
    kStartService,
    kHost,
    kHostSession,
    kTray,
};

struct RoleChoice {
    Role role = Role::kTray;
    // For setup, the update helper, the driver installer and the console: the
    // arguments from element 1 on (the switch or verb first).
    std::vector<std::string> args;
    // For the panel, the service installation and the tray: the whole
    // command text; for the session-service setup: the user SID after
    // "--session-setup ".
    std::string text;
};

// The command text: the arguments after the program name joined by single
// blanks, as the process would have been handed them in one line.
std::string CommandText(const std::vector<std::string>& argv);

// argv[0] is the program. Comparisons are exact and case-sensitive.
RoleChoice SelectRole(const std::vector<std::string>& argv);

// The role's name as the command line spells it ("tray" for the default).
const char* RoleName(Role role);

// Whether the role may download and install the virtual display driver:
// the panel, the host (through its display routes) and the tray, whose
// host may run in its own process. "--install-vdd" installs what it is
// given and downloads nothing.
bool RoleInstallsVirtualDisplay(Role role);

}  // namespace marlune
