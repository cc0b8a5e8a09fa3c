#include "apps/setup/setup_role.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "apps/setup/desktop_entry.h"
#include "apps/setup/install_engine.h"
#include "apps/setup/install_folder.h"
#include "apps/setup/install_hooks.h"
#include "apps/setup/install_places.h"
#include "apps/setup/setup_command_line.h"
#include "apps/setup/setup_context.h"
#include "apps/tray/tray_start.h"
#include "core/filesystem/file_helpers.h"
#include "core/filesystem/process_helpers.h"
#include "core/sessions/session_mode.h"
#include "core/sessionuser/user_process.h"
#include "core/system/system_services.h"
#include "core/text/file.h"
#include "core/text/path.h"
#include "platform/fd/unique_fd.h"
#include "platform/folders/known_folders.h"
#include "platform/ipc/named_mutex.h"
#include "platform/log/debug_output.h"
#include "platform/servicemanager/elevation.h"
#include "platform/servicemanager/service_manager.h"
#include "service/control/service_control.h"
#include "update/version/program_version.h"

namespace marlune {

namespace {

constexpr char kUiPidSwitch[] = "--ui-pid ";

int SilentInstall(const SetupOptions& options, const std::string& folder) {
    if (options.uninstall) {
        UninstallProduct();
        return 0;
    }
    // Without a choice the service stays as it is.
    const bool remoteUnlock = options.remoteUnlockChoice.value_or(IsMainServiceInstalled());
    if (const platform::Result<void> installed = InstallProduct(folder, remoteUnlock, false);
        !installed) {
        platform::WriteDebugOutput("setup: " + installed.error());
        return 1;
    }
    StartInstalledProgram(folder, options.openPanel);
    return 0;
}

int SilentElevate(const SetupOptions& options) {
    uint32_t code = kExitUnknown;
    const std::string exe = OwnExecutablePath();
    if (exe.empty()) {
        return static_cast<int>(kExitUnknown);
    }
    const bool ended = platform::CurrentElevator().RunElevatedAndWait(
        exe, SilentElevatedArguments(options, static_cast<uint32_t>(getpid())),
        kElevatedSetupWaitMs, &code);
    return static_cast<int>(ended ? code : kExitStillActive);
}

void AppendInstallServiceLog(const std::string& line) {
    const std::string folder =
        PathJoin(platform::KnownFolderPath(platform::KnownFolder::ProgramData), kProductFolderName);
    if (!CreateDirectoryTree(folder)) {
        return;
    }
    // Never through a link: this log is written by root.
    platform::UniqueFd fd(open(PathJoin(folder, kInstallServiceLogName).c_str(),
                               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.Get() >= 0) {
        [[maybe_unused]] const ssize_t n = write(fd.Get(), line.data(), line.size());
    }
}

uint32_t UiProcessId(const std::string& commandText) {
    const size_t at = commandText.find(kUiPidSwitch);
    uint32_t n = 0;
    if (at == std::string::npos) {
        return 0;
    }
    for (size_t i = at + sizeof kUiPidSwitch - 1; i < commandText.size(); ++i) {
        if (commandText[i] < '0' || commandText[i] > '9') {
            break;
        }
        n = n * 10u + static_cast<uint32_t>(commandText[i] - '0');
    }
    return n;
}

}  // namespace

int RunSetup(const std::vector<std::string>& args, bool elevated,
             const std::function<int(const SetupOptions&)>& runWindow) {
    const SetupOptions options = ParseSetupCommandLine(args);
    SetupContext& context = CurrentSetupContext();
    context.payloadFolder = options.payloadFolder;
    context.parentProcessId = options.parentProcessId;
    context.versionText = program_version();
    if (options.runInstall) {
        const std::string folder =
            options.runFolder.empty() ? DefaultInstallFolder() : options.runFolder;
        if (const platform::Result<void> installed =
                InstallProduct(folder, options.runRemoteUnlock, options.runDesktopShortcut);
            !installed) {
            platform::WriteDebugOutput("setup: " + installed.error());
            return 1;
        }
        return 0;
    }
    if (options.runUninstall) {
        UninstallProduct();
        return 0;
    }
    if (!options.silent) {
        return runWindow(options);
    }
    if (!elevated) {
        return SilentElevate(options);
    }
    return SilentInstall(options, DefaultInstallFolder());
}

int RunInstallService(const std::string& commandText, bool elevated,
                      const std::function<int()>& installOrUpdateService) {
    const uint32_t uiProcessId = UiProcessId(commandText);
    const std::string folder = PathParent(OwnExecutablePath());
    if (!folder.empty() && IsSameFile(folder, DefaultInstallFolder())) {
        return installOrUpdateService();
    }
    if (!elevated) {
        return kInstallServiceNotElevated;
    }
    CurrentSetupContext().versionText = program_version();
    const platform::Result<void> installed = InstallFromStaging(uiProcessId);
    if (installed) {
        return 0;
    }
    const std::string line =
        "Marlune: installazione come servizio non riuscita: " + installed.error();
    platform::WriteDebugOutput(line);
    AppendInstallServiceLog(line + "\n");
    return kInstallServiceStagingFailed;
}

void ApplySetupEnvironment() {
    const char* root = std::getenv("MARLUNE_INSTALL_ROOT");
    if (!root || root[0] != '/') {
        return;
    }
    const std::string base = PathStripTrailingSeparators(root);
    RedirectSetupPlaces(base);
    // The machine's firewall lies outside any root: a moved install leaves it alone.
    InstallHooks hooks = CurrentInstallHooks();
    hooks.ensureFirewall = [](const std::string&) {};
    hooks.removeFirewall = [] {};
    SetInstallHooks(std::move(hooks));
    // The services too: their units go under the root, and the systemd
    // asked is the one whose bus is there (none, in the tests).
    platform::SetServiceManager(platform::MakeSystemdServiceManager(
        {"unix:path=" + base + "/run/dbus/system_bus_socket", base}));
}

bool IsProductRunning() {
    return platform::NamedMutex::Exists(kHostMarkerName) ||
           platform::NamedMutex::Exists(HostMutexName()) ||
           platform::NamedMutex::Exists(kTrayMutexName);
}

bool StartInstalledProgram(const std::string& installFolder, bool openPanel) {
    const std::string exe = PathJoin(installFolder, kInstalledExecutableName);
    const std::optional<platform::UserAccount> user = SetupUser();
    // A program started from root would serve technicians as root.
    if (!IsRegularFile(exe) || !user || user->uid == 0) {
        return false;
    }
    std::vector<std::string> args;
    if (!openPanel) {
        args.push_back("--tray");
    }
    const platform::ChildCommand command = OwnChildCommand(exe, args, &*user);
    return platform::SpawnChild(command, {}, false) > 0;
}

}  // namespace marlune
