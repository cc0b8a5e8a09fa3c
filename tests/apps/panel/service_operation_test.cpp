#include "apps/panel/service_operation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace marlune {
namespace {

class FakeElevator final : public Elevator {
  public:
    explicit FakeElevator(ElevatedRun run) : run_(run) {}
    std::string program;
    std::vector<std::string> args;
    ElevatedRun Run(const std::string& p, const std::vector<std::string>& a, int) override {
        program = p;
        args = a;
        return run_;
    }

  private:
    ElevatedRun run_;
};

TEST(ServiceOperation, ReportsWhatTheElevatedRunGave) {
    struct Case {
        const char* what;
        ElevatedRun run;
        int code;
    } cases[] = {
        {"installed", {true, 0, true, 0}, 0},
        {"the tool's own failure", {true, 0, true, 3}, 3},
        {"the user declined", {false, kErrorCancelled, false, std::nullopt}, 1223},
        {"no such program", {false, 2, false, std::nullopt}, 2},
        {"outlived the wait", {true, 0, true, std::nullopt}, kServiceOperationFailed},
        // A launch that gave no process did not install anything.
        {"launched without a process", {true, 0, false, std::nullopt}, kServiceOperationFailed},
    };
    for (const Case& c : cases) {
        FakeElevator elevator(c.run);
        EXPECT_EQ(RunServiceOperation(elevator, "/opt/Marlune/marlune", true, 77), c.code)
            << c.what;
        EXPECT_EQ(elevator.args, (std::vector<std::string>{"--install-service", "--ui-pid", "77"}));
    }
    FakeElevator uninstall({true, 0, true, 0});
    EXPECT_EQ(RunServiceOperation(uninstall, "/x/marlune", false, 77), 0);
    EXPECT_EQ(uninstall.args, (std::vector<std::string>{"--uninstall-service"}));
    EXPECT_EQ(RunServiceOperation(uninstall, "", true, 77), kServiceOperationNoPath);
}

// A stand-in for pkexec that ends as the test tells it.
std::string WriteElevator(const std::string& dir, const std::string& body) {
    const std::string path = dir + "/elevator.sh";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
}

TEST(ServiceOperation, PkexecExitCodes) {
    char tmpl[] = "/tmp/marlune-elevator-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    struct Case {
        const char* body;
        int code;
    } cases[] = {
        {"exec \"$@\"", 0},  // runs the program: /bin/true
        {"exit 126", 1223},  // the dialog was dismissed
        {"exit 127", 5},     // not authorised
        {"exit 4", 4},
    };
    for (const Case& c : cases) {
        PkexecElevator elevator(WriteElevator(dir, c.body));
        EXPECT_EQ(RunServiceOperation(elevator, "/bin/true", false, 1), c.code) << c.body;
    }
    PkexecElevator missing(dir + "/none");
    EXPECT_EQ(RunServiceOperation(missing, "/bin/true", false, 1), 2) << "ERROR_FILE_NOT_FOUND";
    std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace marlune
