#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>

#include "platform/folders/known_folders.h"
#include "platform/identity/accounts.h"
#include "tests/testing/temp_dir.h"

namespace marlune {

using platform::KnownFolder;
using platform::KnownFolderPath;

namespace {

class KnownFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
            const char* old = std::getenv(v);
            saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
        }
        setenv("HOME", dir_.path().c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("TMPDIR");
    }
    void TearDown() override {
        for (auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        platform::ResetKnownFolderRoots();
    }
    testing_support::TempDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(KnownFolders, DefaultsFollowTheEnvironment) {
    EXPECT_EQ(KnownFolderPath(KnownFolder::ProgramData), "/var/lib/marlune");
    EXPECT_EQ(KnownFolderPath(KnownFolder::LocalAppData), dir_ / ".local/share");
    EXPECT_EQ(KnownFolderPath(KnownFolder::Temp), "/tmp");
    EXPECT_EQ(KnownFolderPath(KnownFolder::Desktop), dir_ / "Desktop");
    EXPECT_EQ(KnownFolderPath(KnownFolder::Downloads), dir_ / "Downloads");
    EXPECT_EQ(KnownFolderPath(KnownFolder::Documents), dir_ / "Documents");
    EXPECT_EQ(KnownFolderPath(KnownFolder::Profile), dir_.path());
    setenv("XDG_DATA_HOME", "/data/home/", 1);
    setenv("TMPDIR", "relative/tmp", 1);  // not absolute: ignored
    EXPECT_EQ(KnownFolderPath(KnownFolder::LocalAppData), "/data/home");
    EXPECT_EQ(KnownFolderPath(KnownFolder::Temp), "/tmp");
    setenv("TMPDIR", "/scratch", 1);
    EXPECT_EQ(KnownFolderPath(KnownFolder::Temp), "/scratch");
}

TEST_F(KnownFolders, UserDirsFileNamesDesktopAndDownloads) {
    std::filesystem::create_directories(dir_ / ".config");
    ASSERT_TRUE(testing_support::WriteFile(dir_ / ".config/user-dirs.dirs",
                                           "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                           "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n"
                                           "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"));
    EXPECT_EQ(KnownFolderPath(KnownFolder::Desktop), dir_ / "Schreibtisch");
    EXPECT_EQ(KnownFolderPath(KnownFolder::Documents), dir_ / "Dokumente");
    EXPECT_EQ(KnownFolderPath(KnownFolder::Downloads), "/srv/dl");
}

TEST_F(KnownFolders, RootsCanBeReplacedAndOtherAccountsLiveBelowThem) {
    platform::SetKnownFolderRoot(KnownFolder::ProgramData, dir_ / "pd/");
    platform::SetKnownFolderRoot(KnownFolder::LocalAppData, dir_ / "lad");
    EXPECT_EQ(KnownFolderPath(KnownFolder::ProgramData), dir_ / "pd");
    EXPECT_EQ(KnownFolderPath(KnownFolder::LocalAppData), dir_ / "lad");
    platform::UserAccount other;
    other.uid = geteuid() + 1;
    other.name = "someone";
    other.home = "/home/someone";
    EXPECT_EQ(KnownFolderPath(KnownFolder::LocalAppData, &other), dir_ / "lad/someone");
    EXPECT_EQ(KnownFolderPath(KnownFolder::ProgramData, &other), dir_ / "pd");
    platform::ResetKnownFolderRoots();
    EXPECT_EQ(KnownFolderPath(KnownFolder::LocalAppData, &other), "/home/someone/.local/share");
}

// A root host reads another account's user-dirs.dirs for it: as that
// account, a regular file only and not through a link at its name, without
// waiting on it and within a small bound. Whatever fails leaves the
// default folder.
TEST_F(KnownFolders, AnotherAccountsUserDirsFileIsReadAsThatAccount) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "reading as another account needs root";
    }
    auto found = platform::LookupUserByName("marlune-test");
    if (!found) {
        GTEST_SKIP() << "scripts/setup makes the test accounts";
    }
    chmod(dir_.path().c_str(), 0755);
    platform::UserAccount user = *found;
    user.home = dir_ / "home";
    const std::string config = user.home + "/.config";
    const std::string file = config + "/user-dirs.dirs";
    const std::string line = "XDG_DESKTOP_DIR=\"/srv/elsewhere\"\n";
    std::filesystem::create_directories(config);
    ASSERT_EQ(chown(user.home.c_str(), user.uid, user.gid), 0);
    ASSERT_EQ(chown(config.c_str(), user.uid, user.gid), 0);
    const std::string rootOnly = dir_ / "root-only";
    std::filesystem::create_directories(rootOnly);
    chmod(rootOnly.c_str(), 0700);
    ASSERT_TRUE(testing_support::WriteFile(rootOnly + "/user-dirs.dirs", line));

    struct Case {
        const char* name;
        std::function<void()> make;
        std::string desktop;
    };
    const std::string fallback = user.home + "/Desktop";
    const Case cases[] = {
        {"the user's own file",
         [&] {
             ASSERT_TRUE(testing_support::WriteFile(file, line));
             ASSERT_EQ(chown(file.c_str(), user.uid, user.gid), 0);
         },
         "/srv/elsewhere"},
        {"a file the user cannot read",
         [&] {
             ASSERT_TRUE(testing_support::WriteFile(file, line));
             chmod(file.c_str(), 0600);
         },
         fallback},
        {"a link to a file of root's",
         [&] { std::filesystem::create_symlink(rootOnly + "/user-dirs.dirs", file); }, fallback},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0666), 0); }, fallback},
        {"a folder", [&] { std::filesystem::create_directory(file); }, fallback},
        {"too large",
         [&] {
             ASSERT_TRUE(testing_support::WriteFile(file, std::string(1 << 20, '#') + "\n" + line));
             ASSERT_EQ(chown(file.c_str(), user.uid, user.gid), 0);
         },
         fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(file);
        c.make();
        auto answer = std::async(std::launch::async,
                                 [&] { return KnownFolderPath(KnownFolder::Desktop, &user); });
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the read waits on the file";
            // Let a reader stuck on the FIFO go.
            const int w = open(file.c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) {
                close(w);
            }
        }
        EXPECT_EQ(answer.get(), c.desktop);
    }
    std::filesystem::remove_all(file);
}

}  // namespace

}  // namespace marlune
