#include "apps/panel/service_operation.h"

#include <vector>

namespace marlune {

int RunServiceOperation(platform::Elevator& elevator, const std::string& ownExe, bool install,
                        int panelPid) {
    if (ownExe.empty())
        return kServiceOperationNoPath;
    std::vector<std::string> args;
    if (install)
        args = {"--install-service", "--ui-pid", std::to_string(panelPid)};
    else
        args = {"--uninstall-service"};
    uint32_t exitCode = 0;
    if (!elevator.RunElevatedAndWait(ownExe, args, kServiceOperationWaitMs, &exitCode))
        return kServiceOperationFailed;
    if (exitCode == kPkexecDismissed)
        return kErrorCancelled;
    if (exitCode == kPkexecNotAuthorised)
        return kErrorAccessDenied;
    return static_cast<int>(exitCode);
}

}  // namespace marlune
