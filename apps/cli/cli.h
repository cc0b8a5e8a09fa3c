#pragma once
// The console: "marlune <verb> ...". It starts and stops the host, prints
// its status, checks for and installs updates, switches Direct access and
// the Bridge link and adds or removes the virtual display, through the
// running host's local API, the service manager and, while no host runs,
// the settings file.

#include <string>
#include <vector>

namespace marlune {

// Exit codes: 0 done, 1 an error (printed as "Error: ..." on standard
// error), 2 an unknown verb (after the usage text).
inline constexpr int kCliExitError = 1;
inline constexpr int kCliExitUsage = 2;

// argv[0] is the program, argv[1] the verb.
int RunCli(const std::vector<std::string>& argv);

}  // namespace marlune
