#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdlib>

#include <cstdio>
#include <string>
#include <vector>

#include "apps/role_dispatch.h"

namespace marlune {
namespace {

struct Row {
    std::vector<std::string> args;  // after the program name
    Role role;
    std::vector<std::string> roleArgs;
    std::string text;
};

TEST(SelectRole, OneRowPerRule) {
    const Row rows[] = {
        {{}, Role::kTray, {}, ""},
        {{"--tray"}, Role::kTray, {}, "--tray"},
        {{"--setup"}, Role::kSetup, {"--setup"}, ""},
        {{"--setup", "--silent"}, Role::kSetup, {"--setup", "--silent"}, ""},
        // "--setup" after another switch falls through to the tray.
        {{"--quiet", "--setup"}, Role::kTray, {}, "--quiet --setup"},
        {{"--panel", "--x", "1"}, Role::kPanel, {}, "--panel --x 1"},
        {{"--apply-update", "a", "b"}, Role::kApplyUpdate, {"--apply-update", "a", "b"}, ""},
        {{"--install-vdd", "1920"}, Role::kInstallVdd, {"--install-vdd", "1920"}, ""},
        {{"--clipboard-probe"}, Role::kClipboardProbe, {}, ""},
        // The helper switches compare the whole text.
        {{"--clipboard-probe", "x"}, Role::kTray, {}, "--clipboard-probe x"},
        {{"--clipboard-agent"}, Role::kClipboardAgent, {}, ""},
        {{"status"}, Role::kConsole, {"status"}, ""},
        {{"direct", "on"}, Role::kConsole, {"direct", "on"}, ""},
        {{"-h"}, Role::kConsole, {"-h"}, ""},
        {{"--help"}, Role::kConsole, {"--help"}, ""},
        {{"url"}, Role::kConsole, {"url"}, ""},
        // A verb in upper case is no verb.
        {{"STATUS"}, Role::kTray, {}, "STATUS"},
        {{"--service"}, Role::kService, {}, ""},
        {{"--service-session"}, Role::kServiceSession, {}, ""},
        {{"--session-setup", "S-1-5-21-1"}, Role::kSessionSetup, {}, "S-1-5-21-1"},
        // Without the blank and the SID it is nothing.
        {{"--session-setup"}, Role::kTray, {}, "--session-setup"},
        {{"--install-service"}, Role::kInstallService, {}, "--install-service"},
        {{"--install-service", "--log", "x"},
         Role::kInstallService,
         {},
         "--install-service --log x"},
        {{"--install-servicex"}, Role::kTray, {}, "--install-servicex"},
        {{"--uninstall-service"}, Role::kUninstallService, {}, ""},
        {{"--start-service"}, Role::kStartService, {}, ""},
        {{"--host"}, Role::kHost, {}, ""},
        {{"--host", "--session"}, Role::kHostSession, {}, ""},
        // Anything else after "--host" runs the tray.
        {{"--host", "--sessions"}, Role::kTray, {}, "--host --sessions"},
        {{"--host", "--session", "1"}, Role::kTray, {}, "--host --session 1"},
        {{"--host", ""}, Role::kTray, {}, "--host "},
        {{"--Host"}, Role::kTray, {}, "--Host"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> argv{"marlune"};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        const RoleChoice choice = SelectRole(argv);
        const std::string line = CommandText(argv);
        EXPECT_EQ(choice.role, row.role) << line;
        EXPECT_EQ(choice.args, row.roleArgs) << line;
        EXPECT_EQ(choice.text, row.text) << line;
    }
}

// The roles that reach the virtual display installer, and so read the
// driver's source from the signed release manifest: the panel's dialog, the
// host's display routes, and the tray, which may run the host itself. The
// elevated "--install-vdd" installs a folder it is given.
TEST(SelectRole, OnlyThePanelTheTrayAndTheHostsInstallTheVirtualDisplay) {
    const Role installing[] = {Role::kPanel, Role::kTray, Role::kHost, Role::kHostSession};
    const Role others[] = {Role::kSetup,          Role::kApplyUpdate,      Role::kInstallVdd,
                           Role::kClipboardProbe, Role::kClipboardAgent,   Role::kConsole,
                           Role::kService,        Role::kServiceSession,   Role::kSessionSetup,
                           Role::kInstallService, Role::kUninstallService, Role::kStartService};
    for (Role role : installing)
        EXPECT_TRUE(RoleInstallsVirtualDisplay(role)) << RoleName(role);
    for (Role role : others)
        EXPECT_FALSE(RoleInstallsVirtualDisplay(role)) << RoleName(role);
}

// Every role is built now; the service's, started from a console rather
// than by systemd, cannot run its dispatcher and says so with 1.
TEST(RoleRunner, TheServiceRolesOutsideSystemdExitWithOne) {
    for (const char* role : {" --service", " --service-session"}) {
        const std::string command =
            "env -u NOTIFY_SOCKET " + std::string(MARLUNE_EXE) + role + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[512] = {};
        [[maybe_unused]] const size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
        const int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1) << role;
    }
}

TEST(RoleRunner, TheUpdateHelperRefusesACommandLineWithoutItsSwitches) {
    const int status =
        std::system((std::string(MARLUNE_EXE) + " --apply-update >/dev/null 2>&1").c_str());
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace marlune
