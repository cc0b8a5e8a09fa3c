#pragma once
// Stopping the program's other processes and services before an install or
// an uninstall replaces their files.

#include <sys/types.h>
#include <string>
#include <vector>

namespace marlune {

// The services of the product: the host's and the temporary session one.
inline constexpr char kServiceName[] = "Marlune";
inline constexpr char kSessionServiceName[] = "MarluneSession";

// Processes of the product's executable name (any letter case) other than
// this one and the setup context's parent, within the install places'
// process scope.
std::vector<pid_t> ProductProcesses();

// Asks the service manager to stop one service, then looks every 200 ms,
// 30 times at most, until it has stopped or cannot be queried.
void StopServiceAndWait(const std::string& name);

// Stops both services, then terminates every product process and waits up
// to 3 s for each; finally lets the system settle for 250 ms.
void StopRunningInstances();

}  // namespace marlune
