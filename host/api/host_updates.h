#pragma once
// The update manager as the host calls it (the update subsystem's). The host
// holds none until that subsystem provides one; the routes and the monitor
// then report the state of a program with no update under way and start
// nothing.

#include <functional>
#include <memory>
#include <string>

#include "core/json/json_value.h"

namespace marlune {

enum UpdateStateNumber {
    kUpdateIdle = 0,
    kUpdateAvailable = 1,
    kUpdateDownloading = 2,
    kUpdateVerifying = 3,
    kUpdateReady = 4,
    kUpdateInstalling = 5,
    kUpdateError = 6,
};

struct UpdateState {
    std::string current;
    std::string available;
    std::string notes;
    int state = kUpdateIdle;
    double progress = 0;
    std::string error;
    std::string manual;
};

struct UpdateCheckResult {
    bool ok = false;
    bool updateAvailable = false;
    std::string currentVersion;
    std::string error;
};

class HostUpdates {
  public:
    virtual ~HostUpdates() = default;
    virtual void SetStateCallback(std::function<void()> callback) = 0;
    virtual void SetViewersConnected(bool connected) = 0;
    virtual void CheckSoon(const std::string& language, const std::string& skippedVersion) = 0;
    virtual void Check(const std::string& language, const std::string& skippedVersion) = 0;
    virtual UpdateCheckResult CheckNow(const std::string& language, bool manual,
                                       const std::string& skippedVersion) = 0;
    virtual UpdateState GetState() = 0;
    virtual bool Install(const std::string& language, std::string* error) = 0;
    virtual void MarkVersionHealthy() = 0;
};

// Makes the host's update manager; null while the program has none.
using HostUpdatesFactory = std::function<std::unique_ptr<HostUpdates>()>;
void SetHostUpdatesFactory(HostUpdatesFactory factory);
std::unique_ptr<HostUpdates> CreateHostUpdates();

// The state of a program with no update under way.
UpdateState IdleUpdateState();

// The status routes' "update" object: current, state, then progress, error,
// available, notes and manual where they apply.
void UpdateStateJson(JsonRef target, const UpdateState& state);
const char* UpdateStateName(int state);

}  // namespace marlune
