#include <unistd.h>

#include <cstdlib>

#include "core/prefs/device_identity.h"
#include "platform/clock/host_clock.h"
#include "update/manager/update_manager.h"
#include "update/manifest/manifest_fetch.h"
#include "update/manifest/release_config.h"
#include "update/staging/detached_process.h"
#include "update/version/program_version.h"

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
    UpdateHelperProcess process;
    process.pid = SpawnDetached(RunsAsSystemdService() ? InOwnUnit(args, folder) : args, folder);
    process.started = process.pid > 0;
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
    env.fetchSignature = [](const std::string& url, const std::string& path) {
        return HttpDownloadToFile(url, path, "Marlune-Updater/1.0", kMaxSignatureBytes,
                                  kSignatureReceiveTimeoutMs);
    };
    env.ownExecutable = own_exe_path;
    env.launchHelper = LaunchUpdateHelper;
    env.currentVersion = program_version();
    return env;
}

}  // namespace marlune
