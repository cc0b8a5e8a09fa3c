/*
 * Runs the secure-folder helpers against real directories, owners and links inside a temporary
 * directory. Each test puts something at the target path, or leaves it missing, calls the helper,
 * then inspects the target and any entry moved aside next to it. A root-owned folder is tightened
 * in place, while a foreign folder, a plain file or a link is renamed and a fresh folder with mode
 * 0700 takes its place. The tests need root and the account marlune-test, and are skipped
 * otherwise.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/identity/identity.h"
#include "tests/testing/temp_dir.h"

namespace marlune {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

namespace fs = std::filesystem;

// The defaults describe a missing path, whose uid 0 looks just like root's. A check of `uid`
// therefore means something only together with `dir` or `mode`.
struct Stat {
    bool exists = false;
    bool dir = false;
    bool link = false;
    uid_t uid = 0;
    mode_t mode = 0;
};

// Uses lstat so that a link is reported as itself and not as its target. The mask 07777 keeps the
// setuid, setgid and sticky bits, so a stray one makes a comparison with 0700 fail.
Stat LStat(const std::string& p) {
    struct stat st {};
    Stat s;
    if (lstat(p.c_str(), &st) == 0) {
        s.exists = true;
        s.dir = S_ISDIR(st.st_mode);
        s.link = S_ISLNK(st.st_mode);
        s.uid = st.st_uid;
        s.mode = st.st_mode & 07777;
    }
    return s;
}

// Paths beside the target that carry the moved-aside suffix.
std::vector<std::string> AsideOf(const std::string& dir, const std::string& leaf) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // rfind with position 0 is a prefix test, so the target itself, which lacks the suffix, is
        // not collected.
        if (name.rfind(leaf + ".non-sicura-", 0) == 0)
            out.push_back(e.path().string());
    }
    return out;
}

class SecureFolderTest : public ::testing::Test {
  protected:
    // A skip here also keeps the test body from running, so the tests may use `user_` without
    // checking it.
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root (the machine account)";
        user_ = platform::LookupUserByName("marlune-test");
        if (!user_)
            GTEST_SKIP() << "test user marlune-test missing (made by scripts/setup)";
        target_ = dir_ / "MarluneSeats";
    }
    void ExpectSecureAndEmpty() {
        Stat s = LStat(target_);
        EXPECT_TRUE(s.dir);
        EXPECT_FALSE(s.link);
        EXPECT_EQ(s.uid, 0u);
        EXPECT_EQ(s.mode, 0700u);
        EXPECT_TRUE(fs::is_empty(target_));
    }
    TempDir dir_;
    std::optional<platform::UserAccount> user_;
    std::string target_;
};

TEST_F(SecureFolderTest, MissingFolderIsCreatedRootOnly) {
    EXPECT_TRUE(EnsureSecureFolder(target_));
    ExpectSecureAndEmpty();
    EXPECT_TRUE(AsideOf(dir_.path(), "MarluneSeats").empty());
}

TEST_F(SecureFolderTest, RootOwnedFolderKeepsContentsAndIsTightened) {
    ASSERT_EQ(mkdir(target_.c_str(), 0777), 0);
    // mkdir is subject to the umask, which at 022 would leave 0755; chmod sets the full 0777.
    chmod(target_.c_str(), 0777);
    ASSERT_TRUE(WriteFile(target_ + "/keep", "data"));
    EXPECT_TRUE(EnsureSecureFolder(target_));
    EXPECT_EQ(LStat(target_).mode, 0700u);
    EXPECT_EQ(ReadFile(target_ + "/keep"), "data");
    EXPECT_TRUE(AsideOf(dir_.path(), "MarluneSeats").empty());
}

TEST_F(SecureFolderTest, FolderOfAnotherOwnerIsMovedAsideIntact) {
    ASSERT_EQ(mkdir(target_.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(target_ + "/planted", "theirs"));
    ASSERT_EQ(chown(target_.c_str(), user_->uid, user_->gid), 0);
    ASSERT_EQ(chown((target_ + "/planted").c_str(), user_->uid, user_->gid), 0);
    EXPECT_TRUE(EnsureSecureFolder(target_));
    ExpectSecureAndEmpty();
    auto aside = AsideOf(dir_.path(), "MarluneSeats");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(aside[0] + "/planted"), "theirs");
    // The owner is unchanged too, so the contents were kept as they were.
    EXPECT_EQ(LStat(aside[0] + "/planted").uid, user_->uid);
}

TEST_F(SecureFolderTest, PlainFileIsMovedAsideAndAFolderMade) {
    // Written as root, so it is the file's type and not its owner that gets it moved aside.
    ASSERT_TRUE(WriteFile(target_, "a file"));
    EXPECT_TRUE(EnsureSecureFolder(target_));
    ExpectSecureAndEmpty();
    auto aside = AsideOf(dir_.path(), "MarluneSeats");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(aside[0]), "a file");
}

TEST_F(SecureFolderTest, SymbolicLinkIsNeverFollowed) {
    // A link to a folder the user owns: neither the target's owner nor its
    // mode may change, and the link is moved aside rather than used.
    const std::string victim = dir_ / "victim";
    ASSERT_EQ(mkdir(victim.c_str(), 0755), 0);
    ASSERT_EQ(chown(victim.c_str(), user_->uid, user_->gid), 0);
    // The link itself belongs to root; only the folder behind it is the user's.
    ASSERT_EQ(symlink(victim.c_str(), target_.c_str()), 0);
    EXPECT_TRUE(EnsureSecureFolder(target_));
    ExpectSecureAndEmpty();
    Stat v = LStat(victim);
    EXPECT_EQ(v.uid, user_->uid);
    // A chmod that followed the link would have left 0700 here.
    EXPECT_EQ(v.mode, 0755u);
    auto aside = AsideOf(dir_.path(), "MarluneSeats");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(LStat(aside[0]).link);
}

TEST_F(SecureFolderTest, ApplyRefusesALink) {
    const std::string real = dir_ / "real";
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(symlink(real.c_str(), target_.c_str()), 0);
    // The folder behind the link is root's own, so the refusal comes from the link and not from
    // ownership.
    EXPECT_FALSE(ApplySecureFolderAcl(target_));
    EXPECT_EQ(LStat(real).mode, 0755u);
    EXPECT_FALSE(IsOwnedBySystemOrAdmins(dir_ / "missing"));
}

}  // namespace

}  // namespace marlune
