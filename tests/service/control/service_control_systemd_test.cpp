// Installing, starting and removing the services against a real systemd,
// PID 1 of a container. A notify probe stands in for the program: it runs
// as the services' executable and tells systemd it is ready.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/folders/known_folders.h"
#include "platform/servicemanager/service_manager.h"
#include "service/control/service_control.h"
#include "service/control/service_names.h"
#include "service/control/session_service.h"
#include "tests/testing/systemd_container.h"

namespace marlune {
namespace {

using testing_support::SystemdContainer;

class ServiceControlSystemdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MARLUNE_REQUIRE_SYSTEMD_ROOT();
        std::string error;
        container_ = SystemdContainer::Boot(&error);
        ASSERT_NE(container_, nullptr) << error;
        ASSERT_TRUE(container_->UseHostLibraries("marlune.service"));
        ASSERT_TRUE(container_->UseHostLibraries("marlune-session.service"));
        platform::SetServiceManager(platform::MakeSystemdServiceManager(
            {container_->busAddress(), container_->fileRoot()}));
        ServiceControlHooks& hooks = CurrentServiceControlHooks();
        hooks.ownExecutablePath = [] { return std::string(NOTIFY_PROBE_SERVICE); };
        hooks.elevated = [] { return true; };
        hooks.ensureFirewallRules = [] {};
        hooks.closeHostWindow = [] {};
        hooks.restoreSasPolicy = [] {};
    }
    void TearDown() override {
        ResetServiceControlHooks();
        platform::SetServiceManager(nullptr);
        platform::SetKnownFolderRoot(platform::KnownFolder::ProgramFiles, "");
        if (!programs_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(programs_, ec);
        }
    }

    std::string Systemctl(const std::string& args) const {
        return SystemdContainer::Trim(container_->Run("systemctl " + args));
    }

    int AsUser(const char* user, const char* verb,
               std::optional<bool> settle = std::nullopt) const {
        return container_->SystemctlAs(user, verb, "marlune-session.service", settle);
    }

    // A program folder inside the build folder, which the container sees at
    // the same path.
    void UseProgramFolderInBuild() {
        programs_ = std::string(MARLUNE_BINARY_DIR) + "/tests/service/control/programs-" +
                    std::to_string(getpid());
        ASSERT_EQ(mkdir(programs_.c_str(), 0755), 0);
        platform::SetKnownFolderRoot(platform::KnownFolder::ProgramFiles, programs_);
    }

    std::unique_ptr<SystemdContainer> container_;
    std::string programs_;
};

TEST_F(ServiceControlSystemdTest, InstallsStartsUpdatesAndRemovesTheMainService) {
    EXPECT_FALSE(IsMainServiceInstalled());
    EXPECT_EQ(StartMainServiceCommand(), 2);
    ASSERT_EQ(InstallOrUpdateService(), 0);
    EXPECT_TRUE(IsMainServiceInstalled());
    EXPECT_TRUE(IsServiceUsable());
    EXPECT_EQ(ServiceBinaryPath(), NOTIFY_PROBE_SERVICE);
    EXPECT_EQ(Systemctl("is-active marlune.service"), "active");
    EXPECT_EQ(Systemctl("is-enabled marlune.service"), "enabled");
    EXPECT_EQ(Systemctl("show -p Description --value marlune.service"),
              "Marlune Remote Unlock Service");
    const std::string pid = Systemctl("show -p MainPID --value marlune.service");
    EXPECT_NE(pid, "0");

    // Again on the running service: same process, still running.
    ASSERT_EQ(InstallOrUpdateService(), 0);
    EXPECT_EQ(Systemctl("show -p MainPID --value marlune.service"), pid);
    EXPECT_EQ(StartMainServiceCommand(), 0);
    EXPECT_TRUE(EnsureMainServiceRunning(false));

    ASSERT_EQ(UninstallService(), 0);
    EXPECT_FALSE(IsMainServiceInstalled());
    EXPECT_NE(Systemctl("is-active marlune.service"), "active");
    EXPECT_FALSE(
        std::filesystem::exists(container_->fileRoot() + "/etc/systemd/system/marlune.service"));
    EXPECT_EQ(UninstallService(), 0);
}

TEST_F(ServiceControlSystemdTest, AStoppedServiceIsStartedAgain) {
    ASSERT_EQ(InstallOrUpdateService(), 0);
    container_->Run("systemctl stop marlune.service");
    EXPECT_EQ(Systemctl("is-active marlune.service"), "inactive");
    EXPECT_TRUE(EnsureMainServiceRunning(false));
    EXPECT_EQ(Systemctl("is-active marlune.service"), "active");
}

TEST_F(ServiceControlSystemdTest, SessionServiceSetupCodesAndItsOneUser) {
    UseProgramFolderInBuild();
    CurrentServiceControlHooks().elevated = [] { return false; };
    EXPECT_EQ(SetupSessionService("S-1-22-1-4101"), 5);
    CurrentServiceControlHooks().elevated = [] { return true; };
    EXPECT_EQ(SetupSessionService("S-1-22-1-41x1"), 87);

    ASSERT_EQ(SetupSessionService("S-1-22-1-4101"), 0);
    EXPECT_EQ(Systemctl("show -p Description --value marlune-session.service"),
              "Marlune (sessione temporanea)");
    EXPECT_EQ(AsUser("marlune-granted", "start", true), 0);
    EXPECT_EQ(Systemctl("is-active marlune-session.service"), "active");
    container_->Run("systemctl stop marlune-session.service");
    EXPECT_NE(AsUser("marlune-other", "start"), 0);
    EXPECT_NE(Systemctl("is-active marlune-session.service"), "active");
    EXPECT_EQ(AsUser("marlune-granted", "start"), 0);
    EXPECT_EQ(Systemctl("is-active marlune-session.service"), "active");

    // Still running: left alone. Removed while it runs: being removed.
    EXPECT_EQ(SetupSessionService("S-1-22-1-4101"), 22);
    ASSERT_EQ(platform::CurrentServiceManager().Delete(kSessionServiceName), platform::kServiceOk);
    EXPECT_EQ(SetupSessionService("S-1-22-1-4101"), 23);
    container_->Run("systemctl stop marlune-session.service");
    EXPECT_TRUE(container_->WaitFor("systemctl is-active marlune-session.service", "inactive"));
    ASSERT_EQ(SetupSessionService("S-1-22-1-4101"), 0);
    EXPECT_TRUE(StartSessionService());
}

}  // namespace
}  // namespace marlune
