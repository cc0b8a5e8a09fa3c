// The agent as the host starts it: the built executable on two pipes, fed by
// an independent host written in Python (struct frames), with xclip and cp
// as the programs that paste.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "tests/testing/temp_dir.h"
#include "tests/testing/x_server.h"

namespace marlune {
namespace {

const std::string kMarlune = std::string(MARLUNE_BINARY_DIR) + "/apps/marlune";

int Scenario(const std::string& name) {
    const std::string cmd = "python3 " MARLUNE_SOURCE_DIR "/tests/clipboard/agent/agent_peer.py " +
                            kMarlune + " " + name;
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ClipboardAgentProcess, RefusesToRunWithoutPipes) {
    const std::string cmd = kMarlune + " --clipboard-agent </dev/null >/dev/null";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

// Files copied out of the mount with cp -r and read through the list's own
// targets hold the host's bytes, across several flow-control windows.
TEST(ClipboardAgentProcess, PastedFilesCarryTheHostsBytes) {
    MARLUNE_REQUIRE_X();
    EXPECT_EQ(Scenario("paste"), 0);
}

TEST(ClipboardAgentProcess, RefusedSetsLossToAnotherProgramAndProtocolErrors) {
    MARLUNE_REQUIRE_X();
    EXPECT_EQ(Scenario("refusals"), 0);
}

// A paste through the list's own target outlives another program's copy:
// the transfer it began still brings every byte, and Release follows it.
TEST(ClipboardAgentProcess, APasteInProgressOutlivesTheLossOfTheClipboard) {
    MARLUNE_REQUIRE_X();
    EXPECT_EQ(Scenario("lostpaste"), 0);
}

TEST(ClipboardAgentProcess, ClosingTheInputEndsReadsAndEmptiesTheClipboard) {
    MARLUNE_REQUIRE_X();
    EXPECT_EQ(Scenario("close"), 0);
}

}  // namespace
}  // namespace marlune
