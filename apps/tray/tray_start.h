#pragma once
// How the tray starts: it makes sure that a host serves the user's session
// (the service's, or one it runs itself), that one tray runs per session,
// and hands an installed copy the start when this is another copy. Every
// outside thing it asks goes through TrayStartSystem, so the sequence runs
// on fakes in tests.

#include <cstdint>
#include <memory>
#include <string>

namespace marlune {

constexpr char kTrayMutexName[] = "Local\\Marlune.Tray";
constexpr char kHostMarkerName[] = "Local\\Marlune.Host";

// A named mutex held for as long as the object lives.
class HeldMutex {
  public:
    virtual ~HeldMutex() = default;
};

class TrayStartSystem {
  public:
    virtual ~TrayStartSystem() = default;
    // The service layer.
    virtual bool IsServiceUsable() = 0;
    virtual std::string ServiceBinaryPath() = 0;
    virtual bool EnsureMainServiceRunning(bool allowElevation) = 0;
    virtual bool StartSessionService() = 0;
    virtual bool RunSessionSetupElevated() = 0;
    // Files and processes.
    virtual std::string OwnExePath() = 0;
    virtual bool FileExists(const std::string& path) = 0;
    virtual bool IsSameFile(const std::string& a, const std::string& b) = 0;
    virtual bool Launch(const std::string& exe, const std::string& commandText) = 0;
    // Named mutexes: created and held (null with *exists when another
    // holder has it, null without it on failure), and tested.
    virtual std::unique_ptr<HeldMutex> CreateMutex(const std::string& name, bool* exists) = 0;
    virtual bool MutexExists(const std::string& name) = 0;
    // The session's host, the other tray and the panel.
    virtual bool IsHostRunning() = 0;
    virtual bool IsSecondarySession() = 0;
    virtual void WaitForHost(int limitMs) = 0;
    virtual void CloseOtherTray() = 0;
    virtual void OpenPanel(const std::string& extraArgument) = 0;
    virtual void ShowServiceWarning() = 0;
    virtual int64_t NowMs() = 0;
    virtual void SleepMs(int ms) = 0;
};

struct TrayStart {
    bool run = false;  // false: exit with exitCode now
    int exitCode = 0;
    bool quiet = false;
    bool hostedElsewhere = false;
    std::unique_ptr<HeldMutex> trayMutex;
    std::unique_ptr<HeldMutex> hostMarker;  // held while this process runs the host
};

// The command text that makes a quiet login start.
constexpr char kQuietSwitch[] = "--tray";

TrayStart StartTray(TrayStartSystem& system, const std::string& commandText);

// The one tray of the session: the mutex, or null when this instance ends.
std::unique_ptr<HeldMutex> AcquireTrayInstance(TrayStartSystem& system, bool hostedElsewhere,
                                               bool showPanel);

}  // namespace marlune
