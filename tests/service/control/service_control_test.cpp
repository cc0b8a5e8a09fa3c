#include "service/control/service_control.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/folders/known_folders.h"
#include "platform/servicemanager/elevation.h"
#include "tests/fakes/fake_service_manager.h"
#include "service/control/process_identity.h"
#include "service/control/service_names.h"
#include "service/control/session_service.h"
#include "tests/testing/temp_dir.h"

namespace marlune {
namespace {

using platform::FakeServiceManager;
using platform::ServiceStartType;
using platform::ServiceState;

constexpr char kExe[] = "/opt/Marlune/marlune";

// An elevator that starts the service as "--start-service" would, or fails.
class FakeElevator final : public platform::Elevator {
  public:
    FakeElevator(std::shared_ptr<FakeServiceManager> manager, uint32_t exitCode)
        : manager_(std::move(manager)), exitCode_(exitCode) {}
    bool RunElevatedAndWait(const std::string& program, const std::vector<std::string>& args,
                            uint32_t, uint32_t* exitCode) override {
        runs.push_back(program + " " + (args.empty() ? std::string() : args[0]));
        if (exitCode_ == 0) {
            auto entry = manager_->Get(kMainServiceName);
            entry.status.state = ServiceState::kRunning;
            manager_->Put(kMainServiceName, entry);
        }
        *exitCode = exitCode_;
        return true;
    }
    std::vector<std::string> runs;

  private:
    std::shared_ptr<FakeServiceManager> manager_;
    uint32_t exitCode_;
};

class ServiceControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        manager_ = std::make_shared<FakeServiceManager>();
        platform::SetServiceManager(manager_);
        ServiceControlHooks& hooks = CurrentServiceControlHooks();
        hooks.sleep = [this](uint32_t ms) { sleptMs_ += ms; };
        hooks.ownExecutablePath = [] { return std::string(kExe); };
        hooks.elevated = [] { return true; };
        hooks.ensureFirewallRules = [this] { events_.push_back("firewall"); };
        hooks.closeHostWindow = [this] { events_.push_back("close-host-window"); };
        hooks.restoreSasPolicy = [this] { events_.push_back("restore-sas"); };
    }
    void TearDown() override {
        ResetServiceControlHooks();
        platform::SetServiceManager(nullptr);
        platform::SetElevator(nullptr);
    }

    void PutMain(ServiceState state, ServiceStartType type = ServiceStartType::kAutomatic) {
        FakeServiceManager::Entry entry;
        entry.config.commandLine = std::string("\"") + kExe + "\" --service";
        entry.config.startType = type;
        entry.status.state = state;
        entry.status.pid = state == ServiceState::kStopped ? 0 : 77;
        manager_->Put(kMainServiceName, entry);
    }

    std::shared_ptr<FakeServiceManager> manager_;
    std::vector<std::string> events_;
    uint64_t sleptMs_ = 0;
};

TEST(ServiceTextTest, SidTexts) {
    struct Row {
        const char* text;
        bool valid;
    } rows[] = {
        {"S-1-22-1-1000", true},
        {"S-1-5-18", true},
        {"S-1-5-21-3623811015-3361044348-30300820-1013", true},
        {"S-1-5", false},   // no sub-authority
        {"S-1-5-", false},  // an empty one
        {"S-1-5--18", false},
        {"S-1-5-1x", false},  // letters other than the first S
        {"S-1-5-S8", false},
        {"s-1-5-18", false},
        {"S-2-5-18", false},
        {"S-1-5-4294967296", false},  // a sub-authority past 32 bits
        {"S-1-5-4294967295", true},
        {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", true},
        {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", false},  // 16 sub-authorities
    };
    for (const Row& row : rows) {
        EXPECT_EQ(IsValidSidText(row.text), row.valid) << row.text;
    }
    EXPECT_FALSE(IsValidSidText("S-1-5-" + std::string(180, '1')));
    EXPECT_EQ(CurrentUserSid(),
              getuid() == 0 ? "S-1-5-18" : "S-1-22-1-" + std::to_string(geteuid()));
}

TEST(ServiceTextTest, ExecutableOfACommandLine) {
    EXPECT_EQ(CommandLineExecutable("\"/opt/Mar lune/marlune\" --service"),
              "/opt/Mar lune/marlune");
    EXPECT_EQ(CommandLineExecutable("/opt/Marlune/marlune --service"), "/opt/Marlune/marlune");
    EXPECT_EQ(CommandLineExecutable("/opt/Marlune/marlune"), "/opt/Marlune/marlune");
    EXPECT_EQ(CommandLineExecutable("\"/opt/Marlune/marlune --service"), "");
    EXPECT_EQ(CommandLineExecutable(""), "");
}

TEST_F(ServiceControlTest, InstalledUsableAndItsBinaryPath) {
    EXPECT_FALSE(IsMainServiceInstalled());
    EXPECT_FALSE(IsServiceUsable());
    EXPECT_EQ(ServiceBinaryPath(), "");
    struct Row {
        ServiceState state;
        ServiceStartType type;
        bool usable;
    } rows[] = {
        {ServiceState::kRunning, ServiceStartType::kDisabled, true},
        {ServiceState::kStartPending, ServiceStartType::kDisabled, true},
        {ServiceState::kStopped, ServiceStartType::kDemand, true},
        {ServiceState::kStopped, ServiceStartType::kAutomatic, true},
        {ServiceState::kStopped, ServiceStartType::kDisabled, false},
        {ServiceState::kStopPending, ServiceStartType::kDisabled, false},
    };
    for (const Row& row : rows) {
        PutMain(row.state, row.type);
        EXPECT_TRUE(IsMainServiceInstalled());
        EXPECT_EQ(IsServiceUsable(), row.usable) << static_cast<int>(row.state);
    }
    // Only the status can be read: usable.
    manager_->FailNext("QueryConfig", platform::kServiceAccessDenied);
    EXPECT_TRUE(IsServiceUsable());
    EXPECT_EQ(ServiceBinaryPath(), kExe);
}

TEST_F(ServiceControlTest, StartServiceExitCodes) {
    EXPECT_EQ(StartMainServiceCommand(), 2);
    manager_->FailNext("QueryStatus", platform::kServiceManagerUnavailable);
    EXPECT_EQ(StartMainServiceCommand(), 1);

    PutMain(ServiceState::kStopped);
    manager_->FailNext("Start", platform::kServiceAccessDenied);
    EXPECT_EQ(StartMainServiceCommand(), 3);

    manager_->SetStartsSlowly(true);
    sleptMs_ = 0;
    EXPECT_EQ(StartMainServiceCommand(), 4);
    EXPECT_EQ(sleptMs_, 15000u);

    manager_->SetStartsSlowly(false);
    PutMain(ServiceState::kStopped);
    EXPECT_EQ(StartMainServiceCommand(), 0);
    EXPECT_EQ(manager_->Get(kMainServiceName).status.state, ServiceState::kRunning);
    // Already running counts as started.
    EXPECT_EQ(StartMainServiceCommand(), 0);
}

TEST_F(ServiceControlTest, InstallCreatesTheMainServiceAndStartsIt) {
    EXPECT_EQ(InstallOrUpdateService(), 0);
    const FakeServiceManager::Entry entry = manager_->Get(kMainServiceName);
    EXPECT_EQ(entry.config.commandLine, "\"/opt/Marlune/marlune\" --service");
    EXPECT_EQ(entry.config.displayName, "Marlune Remote Unlock Service");
    EXPECT_EQ(entry.config.description,
              "Allows Marlune to stream and unlock the Windows lock screen and UAC prompts.");
    EXPECT_EQ(entry.config.startType, ServiceStartType::kAutomatic);
    EXPECT_EQ(entry.config.after, std::vector<std::string>{"network.target"});
    EXPECT_EQ(entry.status.state, ServiceState::kRunning);
    EXPECT_EQ(events_, (std::vector<std::string>{"close-host-window", "firewall"}));
}

TEST_F(ServiceControlTest, InstallOverARunningServiceRewritesItsConfigurationOnly) {
    PutMain(ServiceState::kRunning, ServiceStartType::kDemand);
    EXPECT_EQ(InstallOrUpdateService(), 0);
    const FakeServiceManager::Entry entry = manager_->Get(kMainServiceName);
    EXPECT_EQ(entry.status.pid, 77);
    EXPECT_EQ(entry.config.startType, ServiceStartType::kAutomatic);
    for (const std::string& call : manager_->Calls()) {
        EXPECT_NE(call, "Start Marlune");
        EXPECT_NE(call, "Stop Marlune");
    }
}

TEST_F(ServiceControlTest, InstallExitCodes) {
    manager_->FailNext("QueryStatus", platform::kServiceManagerUnavailable);
    EXPECT_EQ(InstallOrUpdateService(), 1);
    manager_->FailNext("Create", platform::kServiceAccessDenied);
    EXPECT_EQ(InstallOrUpdateService(), 2);
    manager_->FailNext("Start", platform::kServiceFailed);
    EXPECT_EQ(InstallOrUpdateService(), 3);
    PutMain(ServiceState::kStopped);
    manager_->SetStartsSlowly(true);
    sleptMs_ = 0;
    EXPECT_EQ(InstallOrUpdateService(), 4);
    EXPECT_EQ(sleptMs_, 5000u);
}

TEST_F(ServiceControlTest, UninstallStopsAndRemovesTheServiceAndRestoresThePolicy) {
    EXPECT_EQ(UninstallService(), 0);
    EXPECT_EQ(events_, std::vector<std::string>{"restore-sas"});

    PutMain(ServiceState::kRunning);
    EXPECT_EQ(UninstallService(), 0);
    EXPECT_FALSE(manager_->Has(kMainServiceName));

    PutMain(ServiceState::kStopped);
    manager_->FailNext("Delete", platform::kServiceAccessDenied);
    EXPECT_EQ(UninstallService(), 3);
    manager_->FailNext("QueryStatus", platform::kServiceAccessDenied);
    EXPECT_EQ(UninstallService(), 2);
    manager_->FailNext("QueryStatus", platform::kServiceManagerUnavailable);
    EXPECT_EQ(UninstallService(), 1);
    EXPECT_EQ(events_.size(), 5u);
}

TEST_F(ServiceControlTest, EnsureRunningStartsItOrAsksForElevation) {
    EXPECT_FALSE(EnsureMainServiceRunning(true));
    PutMain(ServiceState::kRunning);
    EXPECT_TRUE(EnsureMainServiceRunning(false));

    PutMain(ServiceState::kStopped);
    EXPECT_TRUE(EnsureMainServiceRunning(false));

    struct Row {
        bool allowElevation;
        uint32_t helperExit;
        bool result;
        size_t runs;
    } rows[] = {
        {false, 0, false, 0},
        {true, 0, true, 1},
        {true, 4, false, 1},
    };
    for (const Row& row : rows) {
        PutMain(ServiceState::kStopped, ServiceStartType::kDisabled);
        auto elevator = std::make_shared<FakeElevator>(manager_, row.helperExit);
        platform::SetElevator(elevator);
        manager_->FailNext("Start", platform::kServiceAccessDenied);
        EXPECT_EQ(EnsureMainServiceRunning(row.allowElevation), row.result);
        ASSERT_EQ(elevator->runs.size(), row.runs);
        if (row.runs) {
            EXPECT_EQ(elevator->runs[0], std::string(kExe) + " --start-service");
        }
    }
}

TEST_F(ServiceControlTest, EnsureRunningWaitsForAStopUnderWay) {
    PutMain(ServiceState::kStopPending);
    sleptMs_ = 0;
    EXPECT_FALSE(EnsureMainServiceRunning(false));
    // 10 s for the stop to end; still stopping, it is not stopped, so it
    // waits the 15 s for the service to run, and fails.
    EXPECT_EQ(sleptMs_, 25000u);
}

// The session service's setup, on the fake manager; the folder's checks are
// real, in a folder of the test's own that stands for the program folder.
class SessionSetupTest : public ServiceControlTest {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the session copy's folder must be root's";
        }
        ServiceControlTest::SetUp();
        chmod(programs_.path().c_str(), 0755);
        platform::SetKnownFolderRoot(platform::KnownFolder::ProgramFiles, programs_.path());
        exe_ = programs_ / "marlune-download";
        ASSERT_TRUE(testing_support::WriteFile(exe_, "#!/bin/sh\nexit 0\n"));
        CurrentServiceControlHooks().ownExecutablePath = [this] { return exe_; };
    }
    void TearDown() override {
        platform::SetKnownFolderRoot(platform::KnownFolder::ProgramFiles, "");
        ServiceControlTest::TearDown();
    }

    testing_support::TempDir programs_;
    std::string exe_;
};

TEST_F(SessionSetupTest, CopiesTheProgramAndCreatesAServiceOnlyThatUserMayStart) {
    ASSERT_EQ(SetupSessionService("S-1-22-1-4101"), 0);
    EXPECT_EQ(SessionCopyFolder(), programs_.path() + "/Marlune/sessione");
    EXPECT_EQ(testing_support::ReadFile(SessionCopyPath()), "#!/bin/sh\nexit 0\n");
    const FakeServiceManager::Entry entry = manager_->Get(kSessionServiceName);
    EXPECT_EQ(entry.config.commandLine, "\"" + SessionCopyPath() + "\" --service-session");
    EXPECT_EQ(entry.config.displayName, "Marlune (sessione temporanea)");
    EXPECT_EQ(entry.config.startType, ServiceStartType::kDemand);
    EXPECT_EQ(entry.granted, std::vector<uid_t>{4101});

    // From the copy itself: nothing to copy, a service made again.
    exe_ = SessionCopyPath();
    ASSERT_EQ(SetupSessionService("S-1-22-1-4101"), 0);
    EXPECT_TRUE(StartSessionService());
}

TEST_F(SessionSetupTest, ExitCodes) {
    CurrentServiceControlHooks().elevated = [] { return false; };
    EXPECT_EQ(SetupSessionService("S-1-22-1-4101"), 5);
    CurrentServiceControlHooks().elevated = [] { return true; };
    EXPECT_EQ(SetupSessionService("S-1-5"), 87);
    EXPECT_EQ(SetupSessionService("S-1-22-1-4101; rm -rf /"), 87);

    // A running session service is left alone; one being removed blocks a new one.
    FakeServiceManager::Entry running;
    running.status.state = ServiceState::kRunning;
    manager_->Put(kSessionServiceName, running);
    EXPECT_EQ(SetupSessionService("S-1-22-1-4101"), 22);
    ASSERT_EQ(manager_->Delete(kSessionServiceName), platform::kServiceOk);
    EXPECT_EQ(SetupSessionService("S-1-22-1-4101"), 23);
    ASSERT_EQ(manager_->Stop(kSessionServiceName), platform::kServiceOk);

    manager_->FailNext("Create", platform::kServiceAccessDenied);
    EXPECT_EQ(SetupSessionService("S-1-22-1-4101"), 24);
    // A SID of no account here (another machine's) cannot be granted.
    EXPECT_EQ(SetupSessionService("S-1-5-21-1-2-3-1013"), 25);
    EXPECT_FALSE(manager_->Has(kSessionServiceName));
    manager_->FailNext("GrantStartStop", platform::kServiceFailed);
    EXPECT_EQ(SetupSessionService("S-1-22-1-4101"), 26);
    EXPECT_FALSE(manager_->Has(kSessionServiceName));
    manager_->FailNext("QueryStatus", platform::kServiceManagerUnavailable);
    EXPECT_EQ(SetupSessionService("S-1-22-1-4101"), 21);

    CurrentServiceControlHooks().ownExecutablePath = [] {
        return std::string("/nonexistent/marlune");
    };
    EXPECT_EQ(SetupSessionService("S-1-22-1-4101"), 20);
}

TEST_F(SessionSetupTest, RefusesAFolderThatIsALinkOrNotRootsAlone) {
    const std::string product = programs_ / "Marlune";
    const std::string elsewhere = programs_ / "elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), product.c_str()), 0);
    ASSERT_EQ(mkdir((elsewhere + "/sessione").c_str(), 0755), 0);
    EXPECT_EQ(SetupSessionService("S-1-22-1-4101"), 3);  // the parent is a link
    ASSERT_EQ(unlink(product.c_str()), 0);
    ASSERT_EQ(mkdir(product.c_str(), 0755), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (product + "/sessione").c_str()), 0);
    EXPECT_EQ(SetupSessionService("S-1-22-1-4101"), 3);  // the folder is a link
    ASSERT_EQ(unlink((product + "/sessione").c_str()), 0);
    ASSERT_EQ(mkdir((product + "/sessione").c_str(), 0777), 0);
    chmod((product + "/sessione").c_str(), 0777);
    EXPECT_EQ(SetupSessionService("S-1-22-1-4101"), 3);  // anyone could swap the program
    EXPECT_FALSE(manager_->Has(kSessionServiceName));
}

TEST_F(ServiceControlTest, StartSessionServiceWaitsForItToRun) {
    EXPECT_FALSE(StartSessionService());
    FakeServiceManager::Entry entry;
    manager_->Put(kSessionServiceName, entry);
    EXPECT_TRUE(StartSessionService());
    manager_->Put(kSessionServiceName, entry);
    manager_->SetStartsSlowly(true);
    sleptMs_ = 0;
    EXPECT_FALSE(StartSessionService());
    EXPECT_EQ(sleptMs_, 10000u);
}

}  // namespace
}  // namespace marlune
