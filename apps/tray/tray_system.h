#pragma once
// The start sequence's seam filled with this machine: named mutexes, the
// session's host, our own executable, the other tray's window, and the
// service's calls.

#include <atomic>
#include <functional>
#include <string>

#include "apps/tray/tray_start.h"

namespace marlune {

// What the tray asks of the main service, the session service and the
// update folder: the service layer's calls, replaceable by tests.
struct TrayServiceCalls {
    std::function<bool()> isServiceUsable;
    std::function<std::string()> serviceBinaryPath;
    std::function<bool(bool allowElevation)> ensureMainServiceRunning;
    std::function<bool()> startSessionService;
    std::function<std::string()> currentUserSid;
    std::function<bool()> isMainServiceInstalled;
    // Whether the running executable is the installed copy (whose leftover
    // of an applied update the update helper handles itself).
    std::function<bool()> isInstalledCopy;
};
TrayServiceCalls& CurrentTrayServiceCalls();

// True when a host serves this session: its mutex is held.
bool IsHostRunning();

// Starts our own executable with "--panel" and the extra argument.
void OpenPanel(const std::string& extraArgument);

// Runs "--session-setup <SID>" elevated and waits up to 60 s; true only on
// exit code 0.
bool RunSessionSetupElevated();

class MachineTrayStartSystem final : public TrayStartSystem {
  public:
    explicit MachineTrayStartSystem(const std::atomic<bool>& trayStop) : trayStop_(trayStop) {}

    bool IsServiceUsable() override;
    std::string ServiceBinaryPath() override;
    bool EnsureMainServiceRunning(bool allowElevation) override;
    bool StartSessionService() override;
    bool RunSessionSetupElevated() override;
    std::string OwnExePath() override;
    bool FileExists(const std::string& path) override;
    bool IsSameFile(const std::string& a, const std::string& b) override;
    bool Launch(const std::string& exe, const std::string& commandText) override;
    std::unique_ptr<HeldMutex> CreateMutex(const std::string& name, bool* exists) override;
    bool MutexExists(const std::string& name) override;
    bool IsHostRunning() override;
    bool IsSecondarySession() override;
    void WaitForHost(int limitMs) override;
    void CloseOtherTray() override;
    void OpenPanel(const std::string& extraArgument) override;
    void ShowServiceWarning() override;
    int64_t NowMs() override;
    void SleepMs(int ms) override;

  private:
    const std::atomic<bool>& trayStop_;
};

}  // namespace marlune
