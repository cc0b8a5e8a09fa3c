#include <spawn.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/clock/host_clock.h"
#include "core/prefs/device_identity.h"
#include "update/manager/update_manager.h"
#include "update/manifest/manifest_fetch.h"
#include "update/manifest/release_config.h"
#include "update/version/program_version.h"

extern char** environ;

namespace marlune {

namespace {

constexpr uint64_t kMaxSignatureBytes = 1 << 20;
constexpr int kSignatureReceiveTimeoutMs = 30000;
constexpr const char* kSystemdRun = "/usr/bin/systemd-run";

// A service's process runs in the service's cgroup, and stopping the
// service ends everything in it: the apply helper, which stops the service,
// must run in a unit of its own.
bool RunsAsSystemdService() {
    const char* invocation = std::getenv("INVOCATION_ID");
    return geteuid() == 0 && invocation && invocation[0] != '\0' && access(kSystemdRun, X_OK) == 0;
}

std::vector<std::string> InOwnUnit(const std::vector<std::string>& argv,
                                   const std::string& folder) {
    std::vector<std::string> out = {kSystemdRun,
                                    "--quiet",
                                    "--wait",
                                    "--collect",
                                    "--unit=marlune-update-" + std::to_string(getpid()),
                                    "--working-directory=" + folder,
                                    "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

UpdateHelperProcess LaunchUpdateHelper(const std::vector<std::string>& args,
                                       const std::string& folder) {
    const std::vector<std::string> argv = RunsAsSystemdService() ? InOwnUnit(args, folder) : args;
    std::vector<char*> raw;
    for (const std::string& a : argv)
        raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    UpdateHelperProcess process;
    process.started = posix_spawn(&process.pid, raw[0], &actions, &attr, raw.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return process;
}

}  // namespace

UpdateEnvironment SystemUpdateEnvironment(const std::string& sessionCopyFolder) {
    UpdateEnvironment env;
    env.check = fetch_update_manifest;
    env.target = UpdateTargetForHost;
    env.deviceId = BridgeDeviceId;
    env.uiLanguage = UiLanguageCode;
    env.selectFolder = [sessionCopyFolder] {
        return SelectUpdateFolder(CurrentCopyFacts(sessionCopyFolder));
    };
    env.keys = BuiltInUpdateKeys;
    env.releaseBase = [] { return UpdateEndpoints().releaseBase; };
    env.downloadPage = [] { return UpdateEndpoints().downloadPage; };
    env.unixSeconds = platform::host_clock::UnixSeconds;
    env.tickMs = platform::host_clock::TickMs;
    env.sleepMs = [](uint32_t ms) { usleep(ms * 1000); };
    env.download = HttpDownloadResumable;
    env.fetchSignature = [](const std::string& url, const std::string& path, std::string* error) {
        return HttpDownloadToFile(url, path, error, "Marlune-Updater/1.0", kMaxSignatureBytes,
                                  kSignatureReceiveTimeoutMs);
    };
    env.ownExecutable = own_exe_path;
    env.launchHelper = LaunchUpdateHelper;
    env.currentVersion = program_version();
    return env;
}

}  // namespace marlune
