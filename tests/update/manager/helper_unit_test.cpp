// Against a real systemd, PID 1 of a container: the apply helper that a
// service's host starts runs in a unit of its own, so stopping the service
// (which the helper itself does) does not end it.

#include <gtest/gtest.h>

#include "tests/testing/systemd_container.h"

namespace marlune {
namespace {

using testing_support::SystemdContainer;

TEST(HelperUnit, TheHelperSurvivesTheStopOfTheServiceThatStartedIt) {
    MARLUNE_REQUIRE_SYSTEMD_ROOT();
    std::string error;
    auto container = SystemdContainer::Boot(&error);
    ASSERT_NE(container, nullptr) << error;
    const std::string unit = "marlune-update-host.service";
    ASSERT_TRUE(container->UseHostLibraries(unit));
    ASSERT_TRUE(container->WriteFile("/etc/systemd/system/" + unit,
                                     "[Service]\nExecStart=" LAUNCH_FIXTURE " /var/tmp\n"));
    container->Run("systemctl daemon-reload && systemctl start " + unit);
    ASSERT_TRUE(container->WaitFor("cat /var/tmp/launched 2>/dev/null", "1"))
        << container->Run("journalctl -n 30 --no-pager");
    container->Run("systemctl stop " + unit);
    EXPECT_EQ(SystemdContainer::Trim(container->Run("systemctl is-active " + unit)), "inactive");
    EXPECT_TRUE(container->WaitFor("cat /var/tmp/survived 2>/dev/null", "survived"))
        << container->Run("journalctl -n 30 --no-pager");
    EXPECT_EQ(SystemdContainer::Trim(container->Run("cat /var/tmp/plain 2>/dev/null")), "");
}

}  // namespace
}  // namespace marlune
