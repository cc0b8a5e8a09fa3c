#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/folders/known_folders.h"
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

}  // namespace

}  // namespace marlune
