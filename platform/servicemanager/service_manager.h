#pragma once
// The machine's service manager (what the service control manager is on the
// system the design was written for): systemd, reached over its D-Bus API.
// A service is a system unit "<name>.service" whose unit file this layer
// writes under /etc/systemd/system (atomically, then a daemon reload); it
// runs as root, with Type=notify. A service whose unit file is gone while
// its process still runs is "marked for delete": it ends when it stops, and
// no service of that name can be created until then.
//
// Every operation connects, does its work and disconnects, so a result is
// never stale. Results are the Windows error numbers the callers test for.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace marlune::platform {

enum ServiceResult : int {
    kServiceOk = 0,
    kServiceAccessDenied = 5,           // ERROR_ACCESS_DENIED
    kServiceInvalidConfig = 87,         // ERROR_INVALID_PARAMETER: a text that cannot go in a unit
    kServiceRequestTimeout = 1053,      // ERROR_SERVICE_REQUEST_TIMEOUT
    kServiceAlreadyRunning = 1056,      // ERROR_SERVICE_ALREADY_RUNNING
    kServiceDisabled = 1058,            // ERROR_SERVICE_DISABLED
    kServiceDoesNotExist = 1060,        // ERROR_SERVICE_DOES_NOT_EXIST
    kServiceNotActive = 1062,           // ERROR_SERVICE_NOT_ACTIVE
    kServiceFailed = 1064,              // ERROR_EXCEPTION_IN_SERVICE: the manager refused
    kServiceMarkedForDelete = 1072,     // ERROR_SERVICE_MARKED_FOR_DELETE
    kServiceExists = 1073,              // ERROR_SERVICE_EXISTS
    kServiceManagerUnavailable = 1722,  // RPC_S_SERVER_UNAVAILABLE: no systemd to talk to
};

// The design's state numbers.
enum class ServiceState : uint32_t {
    kStopped = 1,
    kStartPending = 2,
    kStopPending = 3,
    kRunning = 4,
};

enum class ServiceStartType : uint32_t {
    kAutomatic = 2,  // started at boot (enabled for multi-user.target)
    kDemand = 3,     // started when asked
    kDisabled = 4,   // refuses to start (RefuseManualStart=yes)
};

struct ServiceConfig {
    std::string displayName;  // the unit's Description=
    std::string description;  // kept beside it, shown by nothing but us
    // The quoted executable path and its arguments, as the design writes a
    // service's binary path: "\"/opt/Marlune/marlune\" --service".
    std::string commandLine;
    ServiceStartType startType = ServiceStartType::kDemand;
    // Units this one starts after ("network.target" for the design's "Tcpip").
    std::vector<std::string> after;
};

struct ServiceStatus {
    ServiceState state = ServiceState::kStopped;
    pid_t pid = 0;           // the main process while one runs
    uint32_t exitCode = 0;   // the main process's last exit status
    std::string statusText;  // what the service last said through sd_notify
    bool markedForDelete = false;
};

class ServiceManager {
  public:
    virtual ~ServiceManager() = default;

    // kServiceExists, kServiceMarkedForDelete.
    virtual int Create(std::string_view name, const ServiceConfig& config) = 0;
    // Rewrites an existing service's configuration; a running service keeps
    // running as it is.
    virtual int Change(std::string_view name, const ServiceConfig& config) = 0;
    // Removes the service; one that still runs is marked for delete.
    virtual int Delete(std::string_view name) = 0;
    // kServiceAlreadyRunning when it runs or is starting.
    virtual int Start(std::string_view name) = 0;
    // Asks it to stop and returns; kServiceNotActive when it is not running.
    virtual int Stop(std::string_view name) = 0;
    // Works for a service marked for delete too (until it has stopped).
    virtual int QueryStatus(std::string_view name, ServiceStatus& out) = 0;
    virtual int QueryConfig(std::string_view name, ServiceConfig& out) = 0;
    // Lets one account (besides root) start and stop the service: a polkit
    // rule for that account and this unit alone. Removed with the service.
    virtual int GrantStartStop(std::string_view name, uid_t uid) = 0;
};

// The unit a service name stands for: "Marlune" is "marlune.service",
// "MarluneSession" is "marlune-session.service".
std::string ServiceUnitName(std::string_view name);

// Where a systemd is reached: its system bus and the root of its file
// system (a container's systemd is reached from outside through
// /proc/<pid>/root). Empty fields mean this machine's own.
struct SystemdLocation {
    std::string busAddress;
    std::string fileRoot;
};

std::unique_ptr<ServiceManager> MakeSystemdServiceManager(SystemdLocation location = {});

// The manager the service code uses: this machine's systemd, or the one a
// test installed with SetServiceManager (null restores the system's).
ServiceManager& CurrentServiceManager();
void SetServiceManager(std::shared_ptr<ServiceManager> manager);

}  // namespace marlune::platform
