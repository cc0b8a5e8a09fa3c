#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/folders/known_folders.h"
#include "platform/ipc/ipc_names.h"
#include "platform/ipc/named_event.h"
#include "service/sas/sas.h"
#include "tests/testing/result_assertions.h"
#include "tests/testing/temp_dir.h"

namespace marlune {
namespace {

class SasRequestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the request event is root's";
        }
        platform::SetIpcRoots(dir_ / "run", "marlune-sas-test" + std::to_string(getpid()));
        platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, dir_ / "data");
        SetSasDisplaySource([] { return std::nullopt; });
    }
    void TearDown() override {
        SetSasDisplaySource(nullptr);
        platform::SetIpcRoots("", "");
        platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, "");
    }
    testing_support::TempDir dir_;
};

TEST_F(SasRequestTest, RequestsBeforeTheServiceWakesGiveOneSequence) {
    // As the service makes it: auto reset, root's alone.
    auto event = platform::NamedEvent::Create(kSasRequestEvent, false, false, 0600);
    ASSERT_TRUE(event);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(testing_support::Succeeded(RequestSas()));
    }
    EXPECT_EQ(event->Wait(0), 1);
    EXPECT_EQ(event->Wait(0), 0);
}

TEST_F(SasRequestTest, AHostThatIsNotRootIsAlwaysRefused) {
    auto event = platform::NamedEvent::Create(kSasRequestEvent, false, false, 0600);
    ASSERT_TRUE(event);
    const pid_t child = fork();
    if (child == 0) {
        if (seteuid(65534) != 0) {
            _exit(2);
        }
        const platform::Result<void> sent = RequestSas();
        if (sent || sent.error() != kSasNeedsAdministrator) {
            _exit(1);
        }
        // Sent from here, it cannot set the machine's policy.
        const platform::Result<void> direct = SendSasNow();
        _exit(!direct && direct.error() == kSasPolicyRefused ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(event->Wait(0), 0);
}

TEST_F(SasRequestTest, WithoutAServiceTheHostSendsItItself) {
    // No event: the sequence is sent here, and with no display to type
    // into, it is unavailable (the policy is in place by then).
    EXPECT_TRUE(testing_support::FailedWith(RequestSas(), kSasUnavailable));
    EXPECT_TRUE(testing_support::FailedWith(SendSasNow(), kSasUnavailable));
}

}  // namespace
}  // namespace marlune
