#include "apps/tray/tray_start.h"

namespace marlune {

namespace {

constexpr int kTakeOverLimitMs = 5000;
constexpr int kTakeOverPollMs = 100;
constexpr int kWaitForServiceHostMs = 2000;

// Another copy (a portable one, or an older one) hands the start to the
// copy the service runs.
bool RedirectToInstalledCopy(TrayStartSystem& system, const std::string& commandText) {
    const std::string servicePath = system.ServiceBinaryPath();
    const std::string ownPath = system.OwnExePath();
    if (servicePath.empty() || !system.FileExists(servicePath) || servicePath == ownPath ||
        system.IsSameFile(servicePath, ownPath))
        return false;
    return system.Launch(servicePath, commandText);
}

std::unique_ptr<HeldMutex> TakeOverTrayMutex(TrayStartSystem& system) {
    system.CloseOtherTray();
    const int64_t start = system.NowMs();
    while (system.NowMs() - start < kTakeOverLimitMs) {
        bool exists = false;
        std::unique_ptr<HeldMutex> mutex = system.CreateMutex(kTrayMutexName, &exists);
        if (mutex)
            return mutex;
        if (!exists)
            return nullptr;
        system.SleepMs(kTakeOverPollMs);
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<HeldMutex> AcquireTrayInstance(TrayStartSystem& system, bool hostedElsewhere,
                                               bool showPanel) {
    bool exists = false;
    std::unique_ptr<HeldMutex> mutex = system.CreateMutex(kTrayMutexName, &exists);
    if (mutex || !exists)
        return mutex;
    // An older tray that runs a host itself gives way to the service's host;
    // one that runs none already shows what this one would.
    if (hostedElsewhere && !system.MutexExists(kHostMarkerName)) {
        if (showPanel) {
            system.WaitForHost(kWaitForServiceHostMs);
            system.OpenPanel({});
        }
        return nullptr;
    }
    return TakeOverTrayMutex(system);
}

TrayStart StartTray(TrayStartSystem& system, const std::string& commandText) {
    TrayStart start;
    start.quiet = commandText == kQuietSwitch;
    const bool serviceUsable = system.IsServiceUsable();
    if (serviceUsable) {
        if (RedirectToInstalledCopy(system, commandText))
            return start;
        if (!system.IsHostRunning() && !system.EnsureMainServiceRunning(!start.quiet) &&
            !start.quiet) {
            system.ShowServiceWarning();
            start.exitCode = 1;
            return start;
        }
    }
    start.hostedElsewhere = serviceUsable || system.IsHostRunning();
    if (!start.hostedElsewhere) {
        bool exists = false;
        start.hostMarker = system.CreateMutex(kHostMarkerName, &exists);
        if (!start.hostMarker) {
            // Another tray of this session runs a host: it shows the panel.
            if (exists && !start.quiet)
                system.OpenPanel({});
            start.exitCode = exists ? 0 : 1;
            return start;
        }
    }
    start.trayMutex = AcquireTrayInstance(system, start.hostedElsewhere, !start.quiet);
    if (!start.trayMutex) {
        start.hostMarker.reset();
        return start;
    }
    if (!start.hostedElsewhere && commandText.empty() && !system.IsSecondarySession() &&
        system.RunSessionSetupElevated() && system.StartSessionService()) {
        start.hostedElsewhere = true;
        start.hostMarker.reset();
    }
    start.run = true;
    return start;
}

}  // namespace marlune
