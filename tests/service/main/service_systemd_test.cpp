// The service as systemd runs it: "marlune --service" in a container whose
// PID 1 is systemd.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "platform/folders/known_folders.h"
#include "platform/servicemanager/service_manager.h"
#include "service/control/service_control.h"
#include "service/diag/service_diag.h"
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

// The event of an unexpected end, in the journal with its event id, and
// the diagnostics the status API reads back.
TEST(ServiceSystemdTest, ChildExitsReachTheJournalAndTheDiagnostics) {
    MARLUNE_REQUIRE_SYSTEMD_ROOT();
    std::string error;
    std::unique_ptr<SystemdContainer> container = SystemdContainer::Boot(&error);
    ASSERT_NE(container, nullptr) << error;
    platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData,
                                 container->fileRoot() + "/var/lib/marlune");
    const std::string probe = std::string("LD_LIBRARY_PATH=") + SystemdContainer::kHostLibraries +
                              " ASAN_OPTIONS=detect_leaks=0 " + CHILD_EXIT_PROBE;
    struct Row {
        const char* code;
        const char* priority;  // 4 warning, 3 error
        bool hasCode;
    } rows[] = {{"0", "4", true}, {"1", "3", true}, {"-", "3", false}};
    for (const Row& row : rows) {
        int status = -1;
        container->Run(probe + " " + row.code, &status);
        ASSERT_EQ(status, 0) << row.code;
        const std::string last = SystemdContainer::Trim(container->Run(
            "journalctl MARLUNE_EVENT_ID=1001 -n 1 -o export --no-pager | "
            "grep -E '^(PRIORITY|MESSAGE|SYSLOG_IDENTIFIER)=' | sort | tr '\\n' '|'"));
        EXPECT_NE(last.find(std::string("PRIORITY=") + row.priority), std::string::npos) << last;
        EXPECT_NE(last.find("SYSLOG_IDENTIFIER=Marlune"), std::string::npos) << last;
        EXPECT_NE(last.find("MESSAGE=Marlune host child (pid=4242, session=7) exited unexpectedly"),
                  std::string::npos)
            << last;
        const ServiceDiag diag = ReadServiceDiag();
        EXPECT_EQ(diag.hasExitCode, row.hasCode) << row.code;
        EXPECT_FALSE(diag.exitAt.empty());
    }
    platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, "");
}

}  // namespace
}  // namespace marlune
