#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/fakes/fake_service_manager.h"
#include "platform/servicemanager/service_manager.h"
#include "tests/testing/systemd_container.h"

namespace marlune::platform {
namespace {

using testing_support::SystemdContainer;

constexpr const char* kProbe = "MarluneProbe";

// One container for the whole suite: booting is the slow part.
SystemdContainer* g_container = nullptr;

class ServiceManagerContract : public ::testing::TestWithParam<std::string> {
  protected:
    static void TearDownTestSuite() {
        delete g_container;
        g_container = nullptr;
    }

    void SetUp() override {
        if (GetParam() == "fake") {
            manager_ = std::make_unique<FakeServiceManager>();
            return;
        }
        MARLUNE_REQUIRE_SYSTEMD_ROOT();
        if (!g_container) {
            std::string error;
            g_container = SystemdContainer::Boot(&error).release();
            ASSERT_NE(g_container, nullptr) << error;
        }
        ASSERT_TRUE(g_container->UseHostLibraries(ServiceUnitName(kProbe)));
        manager_ = MakeSystemdServiceManager({g_container->busAddress(), g_container->fileRoot()});
    }

    void TearDown() override {
        if (manager_) {
            manager_->Stop(kProbe);
            WaitForState(ServiceState::kStopped);
            manager_->Delete(kProbe);
        }
    }

    static ServiceConfig ProbeConfig(ServiceStartType type = ServiceStartType::kDemand) {
        ServiceConfig c;
        c.displayName = "Marlune probe";
        c.description = "A notify service of the tests";
        c.commandLine = std::string("\"") + NOTIFY_PROBE_SERVICE + "\"";
        c.startType = type;
        return c;
    }

    // The state the service reaches within a few seconds; the last one seen
    // when it never does.
    ServiceState WaitForState(ServiceState want) {
        ServiceStatus status;
        for (int i = 0; i < 200; ++i) {
            status = {};
            if (manager_->QueryStatus(kProbe, status) != kServiceOk) {
                return ServiceState::kStopped;
            }
            if (status.state == want) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return status.state;
    }

    bool Real() const { return GetParam() == "systemd"; }

    std::unique_ptr<ServiceManager> manager_;
};

TEST_P(ServiceManagerContract, InstallsStartsQueriesStopsAndRemovesAService) {
    ServiceStatus status;
    EXPECT_EQ(manager_->QueryStatus(kProbe, status), kServiceDoesNotExist);
    ASSERT_EQ(manager_->Create(kProbe, ProbeConfig()), kServiceOk);
    EXPECT_EQ(manager_->Create(kProbe, ProbeConfig()), kServiceExists);
    ASSERT_EQ(manager_->QueryStatus(kProbe, status), kServiceOk);
    EXPECT_EQ(status.state, ServiceState::kStopped);
    EXPECT_EQ(manager_->Stop(kProbe), kServiceNotActive);

    ASSERT_EQ(manager_->Start(kProbe), kServiceOk);
    ASSERT_EQ(WaitForState(ServiceState::kRunning), ServiceState::kRunning);
    EXPECT_EQ(manager_->Start(kProbe), kServiceAlreadyRunning);
    ASSERT_EQ(manager_->QueryStatus(kProbe, status), kServiceOk);
    EXPECT_GT(status.pid, 0);
    if (Real()) {
        // Running is what the service itself said, with READY=1.
        EXPECT_EQ(status.statusText, "probe ready");
    }

    ASSERT_EQ(manager_->Stop(kProbe), kServiceOk);
    if (Real()) {
        // STOPPING=1 while the probe takes its second to end.
        EXPECT_TRUE(g_container->WaitFor(
            "u=marlune-probe.service; echo $(systemctl show -p ActiveState --value $u)"
            " $(systemctl show -p StatusText --value $u)",
            "deactivating probe stopping", std::chrono::seconds(3)));
    }
    EXPECT_EQ(WaitForState(ServiceState::kStopped), ServiceState::kStopped);
    EXPECT_EQ(manager_->Delete(kProbe), kServiceOk);
    EXPECT_EQ(manager_->QueryStatus(kProbe, status), kServiceDoesNotExist);
    EXPECT_EQ(manager_->Delete(kProbe), kServiceDoesNotExist);
    EXPECT_EQ(manager_->Start(kProbe), kServiceDoesNotExist);
}

TEST_P(ServiceManagerContract, ARunningServiceThatIsDeletedIsMarkedForDeleteUntilItStops) {
    ASSERT_EQ(manager_->Create(kProbe, ProbeConfig()), kServiceOk);
    ASSERT_EQ(manager_->Start(kProbe), kServiceOk);
    ASSERT_EQ(WaitForState(ServiceState::kRunning), ServiceState::kRunning);
    ASSERT_EQ(manager_->Delete(kProbe), kServiceOk);

    ServiceStatus status;
    ASSERT_EQ(manager_->QueryStatus(kProbe, status), kServiceOk);
    EXPECT_TRUE(status.markedForDelete);
    EXPECT_EQ(status.state, ServiceState::kRunning);
    EXPECT_EQ(manager_->Create(kProbe, ProbeConfig()), kServiceMarkedForDelete);
    EXPECT_EQ(manager_->Start(kProbe), kServiceMarkedForDelete);
    ServiceConfig config;
    EXPECT_EQ(manager_->QueryConfig(kProbe, config), kServiceDoesNotExist);

    ASSERT_EQ(manager_->Stop(kProbe), kServiceOk);
    int result = kServiceOk;
    for (int i = 0; i < 200 && result == kServiceOk; ++i) {
        result = manager_->QueryStatus(kProbe, status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(result, kServiceDoesNotExist);
    EXPECT_EQ(manager_->Create(kProbe, ProbeConfig()), kServiceOk);
}

TEST_P(ServiceManagerContract, KeepsTheConfigurationAndTheStartType) {
    ASSERT_EQ(manager_->Create(kProbe, ProbeConfig(ServiceStartType::kAutomatic)), kServiceOk);
    ServiceConfig config;
    ASSERT_EQ(manager_->QueryConfig(kProbe, config), kServiceOk);
    EXPECT_EQ(config.commandLine, ProbeConfig().commandLine);
    EXPECT_EQ(config.displayName, "Marlune probe");
    EXPECT_EQ(config.description, "A notify service of the tests");
    EXPECT_EQ(config.startType, ServiceStartType::kAutomatic);
    if (Real()) {
        EXPECT_EQ(
            SystemdContainer::Trim(g_container->Run("systemctl is-enabled marlune-probe.service")),
            "enabled");
    }

    ASSERT_EQ(manager_->Change(kProbe, ProbeConfig(ServiceStartType::kDisabled)), kServiceOk);
    ASSERT_EQ(manager_->QueryConfig(kProbe, config), kServiceOk);
    EXPECT_EQ(config.startType, ServiceStartType::kDisabled);
    EXPECT_EQ(manager_->Start(kProbe), kServiceDisabled);
    if (Real()) {
        EXPECT_NE(
            SystemdContainer::Trim(g_container->Run("systemctl is-enabled marlune-probe.service")),
            "enabled");
    }
    EXPECT_EQ(manager_->Change("MarluneMissing", ProbeConfig()), kServiceDoesNotExist);
    EXPECT_EQ(manager_->GrantStartStop("MarluneMissing", 4101), kServiceDoesNotExist);
}

TEST_P(ServiceManagerContract, AChangeLeavesARunningServiceRunning) {
    ASSERT_EQ(manager_->Create(kProbe, ProbeConfig()), kServiceOk);
    ASSERT_EQ(manager_->Start(kProbe), kServiceOk);
    ASSERT_EQ(WaitForState(ServiceState::kRunning), ServiceState::kRunning);
    ServiceStatus before;
    ASSERT_EQ(manager_->QueryStatus(kProbe, before), kServiceOk);
    ServiceConfig changed = ProbeConfig(ServiceStartType::kAutomatic);
    changed.displayName = "Marlune probe, changed";
    ASSERT_EQ(manager_->Change(kProbe, changed), kServiceOk);
    ServiceStatus after;
    ASSERT_EQ(manager_->QueryStatus(kProbe, after), kServiceOk);
    EXPECT_EQ(after.state, ServiceState::kRunning);
    EXPECT_EQ(after.pid, before.pid);
}

INSTANTIATE_TEST_SUITE_P(Managers, ServiceManagerContract, ::testing::Values("fake", "systemd"),
                         [](const auto& info) { return info.param; });

// What only a real systemd with polkit can show.
class SystemdGrantTest : public ServiceManagerContract {};

TEST_P(SystemdGrantTest, OnlyTheGrantedAccountMayStartAndStopTheService) {
    ASSERT_EQ(manager_->Create(kProbe, ProbeConfig()), kServiceOk);
    ASSERT_EQ(manager_->GrantStartStop(kProbe, 4101), kServiceOk);
    const auto as = [](const char* user, const char* verb, std::optional<bool> settle) {
        return g_container->SystemctlAs(user, verb, "marlune-probe.service", settle);
    };
    EXPECT_EQ(as("marlune-granted", "start", true), 0);
    EXPECT_EQ(WaitForState(ServiceState::kRunning), ServiceState::kRunning);
    EXPECT_NE(as("marlune-other", "stop", std::nullopt), 0);
    EXPECT_NE(as("marlune-granted", "restart", std::nullopt), 0);
    EXPECT_EQ(as("marlune-granted", "stop", std::nullopt), 0);
    EXPECT_EQ(WaitForState(ServiceState::kStopped), ServiceState::kStopped);
    EXPECT_NE(as("marlune-other", "start", std::nullopt), 0);
    ServiceStatus status;
    ASSERT_EQ(manager_->QueryStatus(kProbe, status), kServiceOk);
    EXPECT_EQ(status.state, ServiceState::kStopped);

    // The grant goes with the service.
    ASSERT_EQ(manager_->Delete(kProbe), kServiceOk);
    ASSERT_EQ(manager_->Create(kProbe, ProbeConfig()), kServiceOk);
    EXPECT_NE(as("marlune-granted", "start", false), 0);
}

INSTANTIATE_TEST_SUITE_P(Systemd, SystemdGrantTest, ::testing::Values("systemd"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace marlune::platform
