#include "files/fs/recycle.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/files/fs/fs_fixture.h"

namespace marlune {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::WriteFile;

constexpr char kNoTrash[] =
    "Non si può spostare nel Cestino (unità senza Cestino o elemento troppo grande): non è stato "
    "eliminato.";

// Deletes as the session user, with trash-cli (an implementation of the
// trash specification of its own) to look into the user's trash.
class RecycleTest : public testing_support::FsFixture {
  protected:
    void TearDown() override {
        if (machine_.user) {
            ForgetOurTrashEntries();
        }
        FsFixture::TearDown();
    }

    static FsReply Delete(const std::string& json) {
        JsonValue body = ParseJson(json);
        return FsDelete(body);
    }
    // A trash-cli command as the test user, in folder.
    std::string AsUser(const std::string& command, const std::string& folder = "/") {
        return RunCommand("cd '" + folder + "' && runuser -u " + machine_.user->name +
                          " -- env HOME=" + machine_.user->home + " " + command + " 2>&1");
    }
    std::string TrashList() { return AsUser("trash-list"); }

    // The user's home trash keeps only what other tests and people put there.
    void ForgetOurTrashEntries() {
        const std::string trash = machine_.user->home + "/.local/share/Trash";
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(trash + "/info", ec)) {
            if (ReadFile(e.path()).find("Path=" + c_) == std::string::npos) {
                continue;
            }
            const std::string name = e.path().stem().string();
            fs::remove_all(trash + "/files/" + name, ec);
            fs::remove(e.path(), ec);
        }
    }
};

TEST_F(RecycleTest, FileAndFolderGoToTheUsersTrashAndComeBack) {
    ASSERT_TRUE(WriteFile(c_ + "/doc.txt", "document"));
    fs::create_directories(c_ + "/folder/inner");
    ASSERT_TRUE(WriteFile(c_ + "/folder/inner/a", "a"));
    GiveToUser(c_);
    FsReply reply = Delete(R"({"paths":["C:\\doc.txt","c:/folder"]})");
    EXPECT_EQ(Text(reply), R"({"ok":true,"failed":[]})");
    EXPECT_FALSE(fs::exists(c_ + "/doc.txt"));
    EXPECT_FALSE(fs::exists(c_ + "/folder"));

    const std::string listed = TrashList();
    EXPECT_NE(listed.find(c_ + "/doc.txt\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find(c_ + "/folder\n"), std::string::npos) << listed;
    // The entries are the user's own.
    struct stat st;
    const std::string info = machine_.user->home + "/.local/share/Trash/info";
    ASSERT_EQ(stat(info.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, machine_.user->uid);

    // trash-restore puts each back where it was (it asks which; 0 is the first).
    for (int i = 0; i < 2; ++i) {
        AsUser("sh -c 'echo 0 | trash-restore'", c_);
    }
    EXPECT_EQ(ReadFile(c_ + "/doc.txt"), "document");
    EXPECT_EQ(ReadFile(c_ + "/folder/inner/a"), "a");
}

TEST_F(RecycleTest, EntriesFailOneByOne) {
    ASSERT_TRUE(WriteFile(c_ + "/ok", "ok"));
    GiveToUser(c_);
    FsReply reply = Delete(R"({"paths":["C:\\","C:\\missing","C:\\bad?name","Q:\\x","C:\\ok"]})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(Text(reply), R"({"ok":true,"failed":[)"
                           R"({"path":"C:\\","error":"Un'unità intera non si può eliminare."},)"
                           R"({"path":"C:\\missing","error":"File o cartella non trovati."},)"
                           R"({"path":"C:\\bad?name","error":"Percorso non valido."},)"
                           R"({"path":"Q:\\x","error":"File o cartella non trovati."}]})");
    EXPECT_FALSE(fs::exists(c_ + "/ok"));
}

TEST_F(RecycleTest, MalformedRequestsDeleteNothing) {
    ASSERT_TRUE(WriteFile(c_ + "/keep", "k"));
    GiveToUser(c_);
    std::string many = R"({"paths":[)";
    for (size_t i = 0; i <= kMaxDeletePaths; ++i) {
        many += std::string(i ? "," : "") + R"("C:\\keep")";
    }
    many += "]}";
    for (const std::string& body :
         {std::string(R"({"paths":[]})"), std::string(R"({"paths":"C:\\keep"})"),
          std::string(R"({})"), std::string(R"({"paths":["C:\\keep",5]})"), many}) {
        ExpectError(Delete(body), 400, "bad-path", "Serve un elenco di percorsi da eliminare.");
    }
    EXPECT_TRUE(fs::exists(c_ + "/keep"));
}

TEST_F(RecycleTest, RefusedWhenTheHostCannotActAsTheUser) {
    ASSERT_TRUE(WriteFile(c_ + "/keep", "k"));
    GiveToUser(c_);
    NobodyLoggedOn();
    ExpectError(Delete(R"({"paths":["C:\\keep"]})"), 403, "denied", kFsMessageDenied);
    EXPECT_TRUE(fs::exists(c_ + "/keep"));
}

TEST_F(RecycleTest, OtherDrivesUseTheirOwnTrashOrKeepTheItem) {
    // An ext4 drive and a RAM disk inside C:, in a mount namespace of this
    // thread (the trash's child process inherits it).
    const std::string image = dir_ / "usb.img";
    fs::create_directories(c_ + "/usb");
    fs::create_directories(c_ + "/ram");
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        std::system(("truncate -s 8M " + image + " && mkfs.ext4 -q " + image +
                     " && mount -o loop " + image + " " + c_ + "/usb 2>/dev/null")
                        .c_str()) != 0 ||
        mount("tmpfs", (c_ + "/ram").c_str(), "tmpfs", 0, "size=1m,mode=1777") != 0) {
        GTEST_SKIP() << "no private mounts with loop devices here";
    }
    chmod((c_ + "/usb").c_str(), 01777);
    ASSERT_TRUE(WriteFile(c_ + "/usb/f", "on the stick"));
    ASSERT_TRUE(WriteFile(c_ + "/ram/g", "in memory"));
    GiveToUser(c_ + "/usb/f");
    GiveToUser(c_ + "/ram/g");
    FsReply reply = Delete(R"({"paths":["C:\\usb\\f","C:\\ram\\g"]})");
    EXPECT_EQ(Text(reply), std::string(R"({"ok":true,"failed":[{"path":"C:\\ram\\g","error":")") +
                               kNoTrash + "\"}]}");
    const std::string own = c_ + "/usb/.Trash-" + std::to_string(machine_.user->uid);
    EXPECT_EQ(ReadFile(own + "/files/f"), "on the stick");
    EXPECT_NE(ReadFile(own + "/info/f.trashinfo").find("[Trash Info]"), std::string::npos);
    EXPECT_NE(TrashList().find(c_ + "/usb/f\n"), std::string::npos);
    EXPECT_EQ(ReadFile(c_ + "/ram/g"), "in memory");
    umount2((c_ + "/usb").c_str(), MNT_DETACH);
    umount2((c_ + "/ram").c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace marlune
