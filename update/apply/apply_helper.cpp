#include "update/apply/apply_helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/filesystem/file_helpers.h"
#include "core/text/path.h"
#include "core/trust/file_trust.h"
#include "platform/fd/unique_fd.h"
#include "update/apply/apply_files.h"
#include "update/manifest/version_text.h"
#include "update/staging/update_files.h"
#include "update/staging/update_folder.h"
#include "update/staging/update_state_file.h"
#include "update/version/program_version.h"

namespace marlune {

namespace {

constexpr uint32_t kMarkerPollMs = 500;
// A second try at putting the previous program back, after a moment in
// which whatever held it may have let go.
constexpr uint32_t kRestoreRetryMs = 500;
constexpr mode_t kSignatureFileMode = 0644;

bool IsRegular(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

class Apply {
  public:
    Apply(const ApplyEnvironment& env, const ApplySwitches& s, std::string helperFolder)
        : env_(env), s_(s), folder_(std::move(helperFolder)) {}

    int Installed(const std::string& program);
    int Session(const std::string& program);
    int User(const std::string& program);

  private:
    std::string Marker(const char* prefix) const { return folder_ + "/" + prefix + s_.version; }
    void DeleteMarkers() const {
        unlink(Marker(kHealthyMarkerPrefix).c_str());
        unlink(Marker(kStartedMarkerPrefix).c_str());
    }
    void SetAside(const std::string& path) const {
        RemoveOrSetAside(path, static_cast<uint64_t>(env_.tickMs()));
    }
    bool WaitForHealthyMarker() const;
    // P to P.previous, then the staged program to P; false (with P back)
    // when either step failed.
    bool SwapIn(const std::string& program) const;
    // P to P.failed, P.previous back to P; whatever happens, a program
    // stays at P. True when the previous one is back.
    bool RollBack(const std::string& program) const;
    // The version goes on the bad list only when the new host itself
    // failed: when its API came up, only the relay was missing.
    void MarkBadIfTheHostFailed() const {
        if (!Exists(Marker(kStartedMarkerPrefix)))
            MarkVersionBad(folder_, s_.version);
    }

    const ApplyEnvironment& env_;
    const ApplySwitches& s_;
    std::string folder_;
};

bool Apply::WaitForHealthyMarker() const {
    const std::string marker = Marker(kHealthyMarkerPrefix);
    const int64_t start = env_.tickMs();
    while (env_.tickMs() - start < env_.healthyWaitMs) {
        if (Exists(marker))
            return true;
        env_.sleepMs(kMarkerPollMs);
    }
    return Exists(marker);
}

bool Apply::SwapIn(const std::string& program) const {
    const std::string previous = program + ".previous";
    SetAside(previous);
    SetAside(SignaturePathFor(previous));
    if (!MoveWriteThrough(program, previous))
        return false;
    if (!CopyFileToNewFile(s_.staged, program, kProgramFileMode)) {
        MoveWriteThrough(previous, program);
        return false;
    }
    // The signature goes with its program, so that the new one is as
    // trusted as the old was (and a later update is held to its signer).
    MoveWriteThrough(SignaturePathFor(program), SignaturePathFor(previous));
    if (Exists(SignaturePathFor(s_.staged)))
        CopyFileToNewFile(SignaturePathFor(s_.staged), SignaturePathFor(program),
                          kSignatureFileMode);
    return true;
}

bool Apply::RollBack(const std::string& program) const {
    const std::string previous = program + ".previous";
    const std::string failed = program + ".failed";
    SetAside(failed);
    const bool movedAside = MoveWriteThrough(program, failed);
    bool restored = MoveWriteThrough(previous, program);
    if (!restored) {
        env_.sleepMs(kRestoreRetryMs);
        restored = MoveWriteThrough(previous, program);
    }
    if (movedAside && !restored) {
        // Better the failed program than none: the service must find one.
        MoveWriteThrough(failed, program);
    }
    if (movedAside && restored)
        SetAside(failed);
    if (restored) {
        SetAside(SignaturePathFor(program));
        MoveWriteThrough(SignaturePathFor(previous), SignaturePathFor(program));
    }
    return restored;
}

int Apply::Installed(const std::string& program) {
    const std::string oldVersion = FileVersionText(program);
    DeleteMarkers();
    env_.stopServiceAndWait(kMainServiceName);
    if (!SwapIn(program)) {
        env_.startService(kMainServiceName);
        return kApplyRefused;
    }
    env_.writeRegistryVersion(s_.version);
    env_.startService(kMainServiceName);
    if (WaitForHealthyMarker())
        return kApplySucceeded;
    env_.stopServiceAndWait(kMainServiceName);
    if (RollBack(program) && !oldVersion.empty())
        env_.writeRegistryVersion(oldVersion);
    MarkBadIfTheHostFailed();
    env_.startService(kMainServiceName);
    return kApplyRolledBack;
}

int Apply::Session(const std::string& program) {
    const std::string sid = env_.sessionUserSid();
    if (sid.empty())
        return kApplyRefused;
    std::string userCopy = env_.hostWindowProgram();
    if (userCopy.empty() || SamePath(userCopy, program) ||
        IsPathInside(PathNormalize(userCopy), PathNormalize(s_.target)))
        userCopy.clear();
    platform::UniqueFd staged(open(s_.staged.c_str(), O_RDONLY | O_CLOEXEC));
    if (staged.Get() < 0)
        return kApplyRefused;
    DeleteMarkers();
    env_.stopServiceAndWait(kSessionServiceName);
    if (!SwapIn(program)) {
        env_.runSessionSetup(program, sid);
        return kApplyRefused;
    }
    const bool ok = env_.runSessionSetup(program, sid);
    const bool replaced =
        ok && !userCopy.empty() && env_.replaceUserCopy(sid, userCopy, staged.Get());
    if (ok && WaitForHealthyMarker()) {
        SetAside(program + ".previous");
        SetAside(SignaturePathFor(program + ".previous"));
        return kApplySucceeded;
    }
    env_.stopServiceAndWait(kSessionServiceName);
    RollBack(program);
    if (replaced)
        env_.restoreUserCopy(sid, userCopy);
    MarkBadIfTheHostFailed();
    env_.runSessionSetup(program, sid);
    return kApplyRolledBack;
}

int Apply::User(const std::string& program) {
    DeleteMarkers();
    if (!env_.closeRunningHost(program))
        return kApplyRefused;
    env_.waitHostMutexGone();
    if (!SwapIn(program)) {
        env_.launchTray(program);
        return kApplyRefused;
    }
    if (env_.launchTray(program) && WaitForHealthyMarker()) {
        SetAside(program + ".previous");
        SetAside(SignaturePathFor(program + ".previous"));
        return kApplySucceeded;
    }
    env_.closeRunningHost(program);
    env_.waitHostMutexGone();
    RollBack(program);
    MarkBadIfTheHostFailed();
    env_.launchTray(program);
    return kApplyRolledBack;
}

}  // namespace

ApplySwitches ReadApplySwitches(const std::vector<std::string>& args) {
    ApplySwitches s;
    for (size_t i = 1; i + 1 < args.size(); i += 2) {
        const std::string& key = args[i];
        const std::string& value = args[i + 1];
        if (key == "--mode") {
            s.mode = value;
        } else if (key == "--staged") {
            s.staged = value;
        } else if (key == "--target") {
            s.target = value;
        } else if (key == "--target-exe") {
            s.targetExe = value;
        } else if (key == "--version") {
            s.version = value;
        }
    }
    return s;
}

int apply_update_main(const std::vector<std::string>& args, const ApplyEnvironment& env) {
    const ApplySwitches s = ReadApplySwitches(args);
    const std::string helperFolder = PathParent(env.helperExecutable);
    const std::string resolvedFolder = CanonicalPath(helperFolder);
    const std::string resolvedStaged = CanonicalPath(s.staged);
    if (s.staged.empty() || s.target.empty() || !IsValidVersionText(s.version) ||
        resolvedFolder.empty() || !IsPathInside(resolvedStaged, resolvedFolder) ||
        !IsRegular(resolvedStaged))
        return kApplyRefused;
    Apply apply(env, s, helperFolder);
    const bool targetIsOurParent = SamePath(PathParent(helperFolder), s.target);
    if (s.mode == "installed") {
        return targetIsOurParent ? apply.Installed(PathJoin(s.target, kProgramFileName))
                                 : kApplyRefused;
    }
    if (s.mode == "session") {
        return env.localSystem && targetIsOurParent && SamePath(s.target, env.sessionCopyFolder)
                   ? apply.Session(PathJoin(s.target, kProgramFileName))
                   : kApplyRefused;
    }
    if (s.mode == "user") {
        return !env.localSystem && IsRegular(s.targetExe) &&
                       SamePath(helperFolder, env.userUpdatesFolder()) &&
                       SamePath(PathParent(s.targetExe), s.target)
                   ? apply.User(s.targetExe)
                   : kApplyRefused;
    }
    return kApplyRefused;
}

}  // namespace marlune
