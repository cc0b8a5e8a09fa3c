#pragma once
// A root host whose session user is the test account, with a temporary
// tree of that user's mapped as drive C: (and a second one as D:).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/json/json_value.h"
#include "core/sessionuser/session_user.h"
#include "files/fs/fs_error.h"
#include "platform/drives/drive_table.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_machine.h"

namespace marlune::testing_support {

class FsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "acting as the session user needs root";
        }
        machine_ = UseTestMachine(dir_.path() + "/machine", 7, 7);
        if (!machine_.user) {
            GTEST_SKIP() << "scripts/setup makes the test account";
        }
        if (const char* display = getenv("DISPLAY")) {
            display_ = display;
        }
        chmod(dir_.path().c_str(), 0755);
        c_ = dir_ / "c";
        d_ = dir_ / "d";
        std::filesystem::create_directories(c_);
        std::filesystem::create_directories(d_);
        GiveToUser(c_);
        GiveToUser(d_);
        platform::SetDriveTableForTesting(platform::DriveTable({
            {'C', c_, platform::DriveType::kFixed, "System"},
            {'D', d_, platform::DriveType::kRemovable, "Stick"},
        }));
    }
    void TearDown() override {
        platform::SetDriveTableForTesting(std::nullopt);
        SetProcessIdentityForTesting(std::nullopt);
        LeaveTestMachine();
        setenv("DISPLAY", display_.c_str(), 1);
    }

    // Leaves the pretend session with nobody logged on and no display
    // owner to stand in: a root host then cannot act as anyone.
    void NobodyLoggedOn() {
        auto empty = std::make_shared<platform::FakeSessionProvider>();
        empty->ownId = 7;
        empty->consoleId = 7;
        platform::SetSessionProvider(empty);
        setenv("DISPLAY", "", 1);
    }

    // Hands a path (and everything below it) to the test user.
    void GiveToUser(const std::string& path) {
        ASSERT_EQ(lchown(path.c_str(), machine_.user->uid, machine_.user->gid), 0) << path;
        if (std::filesystem::is_directory(std::filesystem::symlink_status(path))) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(path)) {
                ASSERT_EQ(lchown(e.path().c_str(), machine_.user->uid, machine_.user->gid), 0);
            }
        }
    }

    // The body of a reply as compact JSON text.
    static std::string Text(const FsReply& reply) { return JsonToString(reply.body, false); }

    static void ExpectError(const FsReply& reply, int status, const std::string& code,
                            const std::string& message) {
        EXPECT_EQ(reply.status, status) << Text(reply);
        EXPECT_EQ(JsonGetString(reply.body, "code", ""), code) << Text(reply);
        EXPECT_EQ(JsonGetString(reply.body, "error", ""), message) << Text(reply);
    }

    TempDir dir_;
    TestMachine machine_;
    std::string c_;
    std::string d_;
    std::string display_;
};

}  // namespace marlune::testing_support
