// The service as systemd runs it: "marlune --service" in a container whose
// PID 1 is systemd.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "platform/servicemanager/service_manager.h"
#include "service/control/service_control.h"
#include "tests/testing/systemd_container.h"

namespace marlune {
namespace {

using testing_support::SystemdContainer;

TEST(ServiceRoleTest, FromAConsoleTheDispatcherCannotStart) {
    const int status = std::system(
        (std::string("env -u NOTIFY_SOCKET '") + MARLUNE_EXE + "' --service >/dev/null 2>&1")
            .c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(ServiceSystemdTest, ReadyAndStoppingReachSystemd) {
    MARLUNE_REQUIRE_SYSTEMD_ROOT();
    std::string error;
    std::unique_ptr<SystemdContainer> container = SystemdContainer::Boot(&error);
    ASSERT_NE(container, nullptr) << error;
    ASSERT_TRUE(container->UseHostLibraries("marlune.service"));
    platform::SetServiceManager(
        platform::MakeSystemdServiceManager({container->busAddress(), container->fileRoot()}));
    ServiceControlHooks& hooks = CurrentServiceControlHooks();
    hooks.ownExecutablePath = [] { return std::string(MARLUNE_EXE); };
    hooks.ensureFirewallRules = [] {};
    hooks.closeHostWindow = [] {};
    hooks.restoreSasPolicy = [] {};

    // Type=notify: active only once the service said READY=1.
    ASSERT_EQ(InstallOrUpdateService(), 0)
        << container->Run("journalctl -u marlune.service -o cat --no-pager");
    const auto show = [&](const char* property) {
        return SystemdContainer::Trim(container->Run(std::string("systemctl show -p ") + property +
                                                     " --value marlune.service"));
    };
    EXPECT_EQ(show("ActiveState"), "active");
    EXPECT_EQ(show("StatusText"), "Running");
    // The request event for Ctrl+Alt+Del is root's alone.
    EXPECT_EQ(
        SystemdContainer::Trim(container->Run("stat -c '%a %U' /run/marlune/Marlune.SasRequest")),
        "600 root");

    container->Run("systemctl stop marlune.service");
    EXPECT_EQ(show("ActiveState"), "inactive");
    EXPECT_EQ(show("Result"), "success");
    EXPECT_EQ(show("ExecMainStatus"), "0");
    // The stop came through STOPPING=1, before the process ended.
    EXPECT_NE(container->Run("journalctl -u marlune.service -o cat --no-pager"), "");

    ResetServiceControlHooks();
    platform::SetServiceManager(nullptr);
}

}  // namespace
}  // namespace marlune
