// The clipboard probe for real: a root test starts our own executable as the
// test user on the test X server, where the user's clipboard is served by
// xclip running as that user.

#include "clipboard/bridge/clipboard_probe.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/json/json_value.h"
#include "core/sessionuser/session_user.h"
#include "platform/clipboard/clipboard.h"
#include "platform/clipboard/file_uris.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_machine.h"
#include "tests/testing/x_server.h"

namespace marlune {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

class ClipboardProbeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "starting the probe as another user needs root";
        }
        machine_ = testing_support::UseTestMachine(dir_.path(), 7, 7);
        if (!machine_.user) {
            GTEST_SKIP() << "scripts/setup makes the test accounts";
        }
        // The user must reach the folder, our executable and the script.
        chmod(dir_.path().c_str(), 0755);
        fs::create_directories(dir_ / "out");
        chmod((dir_ / "out").c_str(), 0777);
        fs::copy_file(MARLUNE_EXECUTABLE, dir_ / "marlune");
    }
    void TearDown() override {
        if (clipboard_) {
            // Taking the selection back ends the user's xclip.
            if (auto open = clipboard_->Open(nullptr)) {
                open->Empty();
            }
        }
        SetProbeExecutableForTesting("");
        testing_support::LeaveTestMachine();
    }

    // A probe executable that notes who runs it, then runs `then`.
    void UseProbeScript(const std::string& then) {
        const std::string script = dir_ / "probe.sh";
        ASSERT_TRUE(WriteFile(script, "#!/bin/sh\necho \"$$ $(id -u) $(id -g) $HOME\" > " +
                                          (dir_ / "out/ran") + "\nexec " + then + "\n"));
        chmod(script.c_str(), 0755);
        SetProbeExecutableForTesting(script);
    }

    // The user's xclip copies the file list; waits until the display's
    // change count has moved on.
    void UserCopiesFiles(const std::vector<std::string>& paths) {
        const std::string list = dir_ / "list";
        ASSERT_TRUE(WriteFile(list, platform::GnomeCopiedFilesText(paths)));
        chmod(list.c_str(), 0644);
        const uint32_t before = clipboard_->SequenceNumber();
        ASSERT_EQ(xtest::Shell(
                      "runuser -u " + machine_.user->name +
                      " -- xclip -selection clipboard -t x-special/gnome-copied-files -i " + list),
                  0);
        for (int i = 0; i < 300 && clipboard_->SequenceNumber() == before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(clipboard_->SequenceNumber(), before);
    }

    // A file of `owner` that only its owner may read.
    std::string PrivateFile(const std::string& name, uid_t owner, gid_t group,
                            const std::string& bytes) {
        const std::string p = dir_ / name;
        EXPECT_TRUE(WriteFile(p, bytes));
        EXPECT_EQ(chown(p.c_str(), owner, group), 0);
        EXPECT_EQ(chmod(p.c_str(), 0600), 0);
        return p;
    }

    TempDir dir_;
    testing_support::TestMachine machine_;
    std::shared_ptr<platform::Clipboard> clipboard_;
};

TEST_F(ClipboardProbeTest, ReadsTheUsersFileListAsTheUser) {
    MARLUNE_REQUIRE_X();
    clipboard_ = platform::MakeX11Clipboard({.keepSequence = true});
    ASSERT_TRUE(clipboard_);
    UseProbeScript(dir_ / "marlune \"$@\"");
    const std::vector<std::string> paths = {dir_ / "a b.txt", dir_ / "dir", "/etc/hostname"};
    UserCopiesFiles(paths);

    const ProbeReport r = launch_clipboard_probe(nullptr);
    ASSERT_TRUE(r.ok) << r.stage << " " << r.code;
    EXPECT_EQ(r.stage, "ok");
    EXPECT_EQ(r.open, 0u);
    EXPECT_EQ(r.seq, clipboard_->SequenceNumber());
    EXPECT_GE(r.formats, 1);
    EXPECT_TRUE(r.files.hdropPresent);
    EXPECT_EQ(r.files.count, 3u);
    EXPECT_EQ(r.files.paths, paths);

    // It ran as the user, with the user's own home.
    std::istringstream ran(ReadFile(dir_ / "out/ran"));
    long pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    ran >> pid >> uid >> gid >> home;
    EXPECT_EQ(uid, machine_.user->uid);
    EXPECT_EQ(gid, machine_.user->gid);
    EXPECT_EQ(home, machine_.user->home);
}

TEST_F(ClipboardProbeTest, FilesOnlyRootCanReadStayUnreadableThroughIt) {
    MARLUNE_REQUIRE_X();
    clipboard_ = platform::MakeX11Clipboard({.keepSequence = true});
    ASSERT_TRUE(clipboard_);
    UseProbeScript(dir_ / "marlune \"$@\"");
    const platform::UserAccount& user = *machine_.user;
    const std::string mine = PrivateFile("mine.txt", user.uid, user.gid, "the user's");
    const std::string roots = PrivateFile("root.txt", 0, 0, "root's");
    const std::string closed = dir_ / "closed";
    fs::create_directories(closed);
    ASSERT_TRUE(WriteFile(closed + "/inside.txt", "root's too"));
    chmod(closed.c_str(), 0700);

    HostClipboard host(clipboard_);  // a root host: its scans go through the probe
    UserCopiesFiles({mine, roots, closed});
    std::string event;
    for (int i = 0; i < 300 && event.empty(); ++i) {
        event = host.poll_clipboard().value_or("");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    JsonValue e = ParseJson(event);
    ASSERT_EQ(JsonGetString(e, "type", ""), "clipboard-files") << event;
    EXPECT_EQ(JsonGetString(e, "name", ""), "mine.txt");

    // Listed as the user sees them: both files, and the folder the user
    // cannot open as an empty one; nothing from inside it.
    JsonValue list = ParseJson(host.clipboard_files_json());
    JsonRef files = JsonGet(list, "files");
    std::map<std::string, std::string> tokens;
    for (size_t i = 0; i < JsonElementCount(files); ++i) {
        JsonRef f = JsonItemAt(files, i);
        tokens[JsonGetString(f, "path", "")] = JsonGetString(f, "token", "");
    }
    EXPECT_EQ(tokens.size(), 3u) << host.clipboard_files_json();
    ASSERT_TRUE(tokens.count("mine.txt") && tokens.count("root.txt") && tokens.count("closed"));
    EXPECT_TRUE(tokens["closed"].empty());

    auto mineDownload = host.open_clipboard_file(tokens["mine.txt"]);
    ASSERT_TRUE(mineDownload);
    char buf[32] = {};
    EXPECT_EQ(read(mineDownload->fd, buf, sizeof buf), 10);
    EXPECT_STREQ(buf, "the user's");
    close(mineDownload->fd);
    EXPECT_FALSE(host.open_clipboard_file(tokens["root.txt"]));
}

// The probe is killed when the thread that started it ends, also after it
// became the user (which clears a parent-death signal set before).
TEST_F(ClipboardProbeTest, DiesWithItsParent) {
    UseProbeScript("sleep 30");
    const std::string ranFile = dir_ / "out/ran";
    const pid_t middle = fork();
    if (middle == 0) {
        std::thread launcher([] { launch_clipboard_probe(nullptr); });
        for (int i = 0; i < 500 && !fs::exists(ranFile); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        _exit(0);  // ends the launching thread with the process
    }
    ASSERT_GT(middle, 0);
    waitpid(middle, nullptr, 0);
    std::istringstream ran(ReadFile(ranFile));
    pid_t probe = 0;
    ran >> probe;
    ASSERT_GT(probe, 0);
    auto state = [&] {
        std::ifstream stat("/proc/" + std::to_string(probe) + "/stat");
        std::string pid, comm;
        char s = 'X';  // gone
        stat >> pid >> comm >> s;
        return s;
    };
    char s = state();
    for (int i = 0; i < 500 && s != 'X' && s != 'Z'; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        s = state();
    }
    EXPECT_TRUE(s == 'X' || s == 'Z') << "probe " << probe << " still in state " << s;
    if (s != 'X' && s != 'Z') {
        kill(probe, SIGKILL);
    }
}

}  // namespace
}  // namespace marlune
