#pragma once
// The apply helper, the "--apply-update" role: started by the install
// worker from a copy of the program in the update folder, it swaps the
// verified new program into place for an installed, session or user copy,
// starts it, waits for it to call itself healthy and otherwise puts the
// previous program back. Its exit code is the result.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace marlune {

enum ApplyExitCode : int {
    kApplySucceeded = 0,
    kApplyRefused = 1,     // refused or failed before the switch; the previous program is in place
    kApplyRolledBack = 2,  // the new program failed; the previous one is back
};

// The program file of an installed copy and of the session copy.
inline constexpr char kProgramFileName[] = "marlune";
inline constexpr char kMainServiceName[] = "Marlune";
inline constexpr char kSessionServiceName[] = "MarluneSession";

struct ApplySwitches {
    std::string mode = "installed";
    std::string staged;
    std::string target;
    std::string targetExe;
    std::string version;
};

// Key/value pairs from position 1 on; unknown keys are skipped, a later
// pair overrides an earlier one.
ApplySwitches ReadApplySwitches(const std::vector<std::string>& args);

// Everything the helper reaches outside the files it swaps.
struct ApplyEnvironment {
    std::string helperExecutable;
    bool localSystem = false;
    std::string sessionCopyFolder;
    std::function<std::string()> userUpdatesFolder;
    std::function<void(const std::string& service)> stopServiceAndWait;
    std::function<void(const std::string& service)> startService;
    // "--session-setup" for the session's user, then the session service.
    std::function<bool(const std::string& program, const std::string& sid)> runSessionSetup;
    std::function<std::string()> sessionUserSid;
    // The program of the process that owns the host window, or empty.
    std::function<std::string()> hostWindowProgram;
    // Replaces (or restores) the user's own copy, acting as that user.
    std::function<bool(const std::string& sid, const std::string& copy, int stagedFd)>
        replaceUserCopy;
    std::function<void(const std::string& sid, const std::string& copy)> restoreUserCopy;
    std::function<bool(const std::string& program)> closeRunningHost;
    std::function<void()> waitHostMutexGone;
    std::function<bool(const std::string& program)> launchTray;
    std::function<void(const std::string& version)> writeRegistryVersion;
    std::function<int64_t()> tickMs;
    std::function<void(uint32_t ms)> sleepMs;
    uint32_t healthyWaitMs = 90000;
};

// The system's services, windows and registry; the service layer's parts
// (the session copy folder and session setup) are filled in by the role.
ApplyEnvironment SystemApplyEnvironment();

int apply_update_main(const std::vector<std::string>& args, const ApplyEnvironment& env);

}  // namespace marlune
