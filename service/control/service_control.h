#pragma once
// Installing, updating, starting and removing the main service, and small
// questions about it. Every operation reports through its result alone; the
// numeric results are the exit codes of the matching command-line switches
// ("--start-service", "--install-service", "--uninstall-service") and the
// whole contract with their callers.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace marlune {

// The service can be found and its status read.
bool IsMainServiceInstalled();
// Running or starting; otherwise, not disabled. False when it cannot be found.
bool IsServiceUsable();
// The executable of the main service's configured command line; empty when
// it cannot be read.
std::string ServiceBinaryPath();
// The executable of a command line: the text inside a leading pair of double
// quotes (empty when the closing one is missing), else up to the first blank.
std::string CommandLineExecutable(std::string_view commandLine);

// Waits for a stop under way to end, starts the service when it is stopped
// (through "--start-service" run elevated when this process may not, and
// allowElevation says so), and waits for it to run.
bool EnsureMainServiceRunning(bool allowElevation);

// "--start-service": 0 running, 1 no service manager, 2 the service cannot be
// found, 3 the start was refused, 4 not running within 15 s.
int StartMainServiceCommand();
// 0 running, 1 no service manager, 2 creation failed, 3 start failed, 4 not
// running after 5 s. A running service keeps running, configuration renewed.
int InstallOrUpdateService();
// "--uninstall-service": 0 removed or absent, 1 no service manager, 2 the
// service cannot be reached, 3 deletion failed.
int UninstallService();

// What these operations do around the service manager, replaceable so that
// tests neither wait in real time nor touch the machine's firewall or X
// display. Reset with ResetServiceControlHooks.
struct ServiceControlHooks {
    std::function<void(uint32_t ms)> sleep;
    std::function<std::string()> ownExecutablePath;
    std::function<bool()> elevated;
    std::function<void()> ensureFirewallRules;
    std::function<void()> closeHostWindow;
    std::function<void()> restoreSasPolicy;
};
ServiceControlHooks& CurrentServiceControlHooks();
void ResetServiceControlHooks();

}  // namespace marlune
