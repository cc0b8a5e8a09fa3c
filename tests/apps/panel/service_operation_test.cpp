#include "apps/panel/service_operation.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace marlune {
namespace {

// Ends as the test tells it: an exit code, or none when the run could not
// start or outlived the wait.
class FakeElevator final : public platform::Elevator {
  public:
    explicit FakeElevator(std::optional<uint32_t> exit) : exit_(exit) {}
    std::string program;
    std::vector<std::string> args;
    bool RunElevatedAndWait(const std::string& p, const std::vector<std::string>& a, uint32_t,
                            uint32_t* exitCode) override {
        program = p;
        args = a;
        if (exit_)
            *exitCode = *exit_;
        return exit_.has_value();
    }

  private:
    std::optional<uint32_t> exit_;
};

TEST(ServiceOperation, ReportsWhatTheElevatedRunGave) {
    struct Case {
        const char* what;
        std::optional<uint32_t> exit;
        int code;
    } cases[] = {
        {"installed", 0, 0},
        {"the tool's own failure", 3, 3},
        {"the user dismissed the dialog", kPkexecDismissed, kErrorCancelled},
        {"not authorised", kPkexecNotAuthorised, kErrorAccessDenied},
        // No exit code to read: nothing was installed, so no success.
        {"no process, or it outlived the wait", std::nullopt, kServiceOperationFailed},
    };
    for (const Case& c : cases) {
        FakeElevator elevator(c.exit);
        EXPECT_EQ(RunServiceOperation(elevator, "/opt/Marlune/marlune", true, 77), c.code)
            << c.what;
        EXPECT_EQ(elevator.program, "/opt/Marlune/marlune");
        EXPECT_EQ(elevator.args, (std::vector<std::string>{"--install-service", "--ui-pid", "77"}));
    }
    FakeElevator uninstall(0);
    EXPECT_EQ(RunServiceOperation(uninstall, "/x/marlune", false, 77), 0);
    EXPECT_EQ(uninstall.args, (std::vector<std::string>{"--uninstall-service"}));
    EXPECT_EQ(RunServiceOperation(uninstall, "", true, 77), kServiceOperationNoPath);
}

}  // namespace
}  // namespace marlune
