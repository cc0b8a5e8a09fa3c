#include "apps/role_runner.h"

#include <cstdio>
#include <cstdlib>

#include "apps/cli/cli.h"
#include "apps/host_environment.h"
#include "apps/host_role.h"
#include "apps/panel/panel_window.h"
#include "apps/setup/setup_role.h"
#include "apps/setup/setup_window.h"
#include "apps/tray/tray_app.h"
#include "apps/vdd_manifest_reader.h"
#include "clipboard/agent/clipboard_agent.h"
#include "clipboard/bridge/clipboard_probe.h"
#include "core/filesystem/process_helpers.h"
#include "displays/vdd_install.h"
#include "service/control/service_control.h"
#include "service/control/session_service.h"
#include "service/main/service_main.h"
#include "update/apply/apply_helper.h"

namespace marlune {

namespace {

// The helper as the service layer completes it: the session copy's folder,
// and the session service started after its setup.
int RunApplyUpdate(const std::vector<std::string>& args) {
    ApplyEnvironment env = SystemApplyEnvironment();
    env.sessionCopyFolder = SessionCopyFolder();
    // Tests shorten the wait for the new version's healthy marker; nothing
    // lengthens it.
    if (const char* wait = std::getenv("MARLUNE_HEALTHY_WAIT_MS")) {
        const long ms = std::strtol(wait, nullptr, 10);
        if (ms > 0 && static_cast<unsigned long>(ms) < env.healthyWaitMs)
            env.healthyWaitMs = static_cast<uint32_t>(ms);
    }
    auto setup = env.runSessionSetup;
    env.runSessionSetup = [setup](const std::string& program, const std::string& sid) {
        return setup(program, sid) && StartSessionService();
    };
    return apply_update_main(args, env);
}

int RoleNotBuilt(const RoleChoice& choice) {
    std::fprintf(stderr, "marlune: the %s role is not part of this build yet\n",
                 RoleName(choice.role));
    return kExitRoleNotBuilt;
}

}  // namespace

// Each role's code replaces its RoleNotBuilt line when it lands.
int RunRole(const RoleChoice& choice) {
    if (RoleInstallsVirtualDisplay(choice.role))
        RegisterVddManifestReader();
    switch (choice.role) {
        case Role::kClipboardProbe:
            return RunClipboardProbeRole();
        case Role::kHost:
            return RunHostRole(false);
        case Role::kHostSession:
            return RunHostRole(true);
        case Role::kClipboardAgent:
            return RunClipboardAgent();
        case Role::kInstallVdd:
            return vdd_install_elevated(choice.args);
        case Role::kSessionSetup:
            ApplySetupEnvironment();
            return SetupSessionService(choice.text);
        case Role::kUninstallService:
            ApplySetupEnvironment();
            return UninstallService();
        case Role::kStartService:
            ApplySetupEnvironment();
            return StartMainServiceCommand();
        case Role::kService:
            return RunServiceDispatcher(false);
        case Role::kServiceSession:
            return RunServiceDispatcher(true);
        case Role::kSetup:
            ApplySetupEnvironment();
            return RunSetup(choice.args, IsProcessElevated(), [](const SetupOptions& options) {
                SetupWindowRun run;
                run.options = options;
                run.elevated = IsProcessElevated();
                return RunSetupWindow(run);
            });
        case Role::kInstallService:
            ApplySetupEnvironment();
            return RunInstallService(choice.text, IsProcessElevated(), InstallOrUpdateService);
        case Role::kConsole: {
            std::vector<std::string> argv{"marlune"};
            argv.insert(argv.end(), choice.args.begin(), choice.args.end());
            ApplyHostFolders();
            return RunCli(argv);
        }
        case Role::kApplyUpdate:
            return RunApplyUpdate(choice.args);
        case Role::kPanel:
            return RunPanel(choice.text);
        case Role::kTray:
            return RunTray(choice.text);
    }
    return RoleNotBuilt(choice);
}

}  // namespace marlune
