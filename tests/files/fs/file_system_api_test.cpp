#include "files/fs/file_system_api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "files/fs/file_transfer.h"
#include "platform/identity/accounts.h"
#include "tests/files/fs/fs_fixture.h"
#include "tests/testing/private_cwd_process.h"

namespace marlune {
namespace {

namespace fs = std::filesystem;
using testing_support::WriteFile;

class FsApiTest : public testing_support::FsFixture {
  protected:
    std::string Make(const std::string& rel, const std::string& bytes, time_t mtime) {
        const std::string p = c_ + "/" + rel;
        EXPECT_TRUE(WriteFile(p, bytes));
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        EXPECT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        return p;
    }
    static JsonValue Body(const std::string& json) { return ParseJson(json); }
    static FsReply Mkdir(const std::string& json) {
        JsonValue body = ParseJson(json);
        return FsMkdir(body);
    }
    static FsReply Rename(const std::string& json) {
        JsonValue body = ParseJson(json);
        return FsRename(body);
    }
};

TEST_F(FsApiTest, ListingTable) {
    fs::create_directories(c_ + "/Adir");
    Make("b.txt", "12345", 1600000000);
    Make(".hidden", "h", 1600000001);
    Make("file10", "", 1600000002);
    Make("file2", "22", 1600000003);
    Make("old", "", -86400);  // before 1970
    fs::create_symlink("Adir", c_ + "/link-dir");
    fs::create_symlink("b.txt", c_ + "/link-file");
    fs::create_symlink("nowhere", c_ + "/broken");
    // Names a drive path cannot carry are left out.
    for (const char* bad : {"back\\slash", "co:lon", "star*", "qu\"ote", "ctl\x01", "bad\xFF"}) {
        Make(bad, "x", 1600000000);
    }
    GiveToUser(c_);

    FsReply reply = FsList("c:/");
    ASSERT_EQ(reply.status, 200) << Text(reply);
    EXPECT_EQ(JsonGetString(reply.body, "path", ""), "C:\\");
    EXPECT_TRUE(JsonIsNull(JsonGet(reply.body, "parent")));
    EXPECT_FALSE(JsonGetBool(reply.body, "truncated", true));
    struct Row {
        const char* name;
        bool dir;
        int64_t size;  // -1: no member (folders)
        bool hidden;
    } rows[] = {
        {"Adir", true, -1, false},   {"link-dir", true, -1, false},  {".hidden", false, 1, true},
        {"b.txt", false, 5, false},  {"broken", false, 0, false},    {"file2", false, 2, false},
        {"file10", false, 0, false}, {"link-file", false, 5, false}, {"old", false, 0, false},
    };
    JsonRef entries = JsonGet(reply.body, "entries");
    ASSERT_EQ(JsonElementCount(entries), std::size(rows)) << Text(reply);
    for (size_t i = 0; i < std::size(rows); ++i) {
        JsonRef e = JsonItemAt(entries, i);
        EXPECT_EQ(JsonGetString(e, "name", ""), rows[i].name) << i;
        EXPECT_EQ(JsonGetBool(e, "dir", !rows[i].dir), rows[i].dir) << rows[i].name;
        EXPECT_EQ(JsonGetInt(e, "size", -1), rows[i].size) << rows[i].name;
        EXPECT_EQ(JsonGetBool(e, "hidden", !rows[i].hidden), rows[i].hidden) << rows[i].name;
    }
    EXPECT_EQ(JsonGetInt(JsonItemAt(entries, 3), "mtime", 0), 1600000000);  // b.txt
    EXPECT_EQ(JsonGetInt(JsonItemAt(entries, 8), "mtime", -1), 0);          // old

    FsReply sub = FsList("C:\\Adir");
    ASSERT_EQ(sub.status, 200);
    EXPECT_EQ(JsonGetString(sub.body, "parent", ""), "C:\\");
    EXPECT_EQ(JsonElementCount(JsonGet(sub.body, "entries")), 0u);
}

TEST_F(FsApiTest, ListingStopsAtItsLimit) {
    for (size_t n : {kMaxListEntries, kMaxListEntries + 1}) {
        const std::string folder = c_ + "/n" + std::to_string(n);
        fs::create_directories(folder);
        for (size_t i = 0; i < n; ++i) {
            std::ofstream(folder + "/f" + std::to_string(i));
        }
        GiveToUser(folder);
        FsReply reply = FsList("C:\\n" + std::to_string(n));
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(JsonElementCount(JsonGet(reply.body, "entries")), kMaxListEntries);
        EXPECT_EQ(JsonGetBool(reply.body, "truncated", false), n > kMaxListEntries);
    }
}

TEST_F(FsApiTest, PathErrors) {
    Make("file", "x", 1600000000);
    GiveToUser(c_);
    for (const char* bad :
         {"", "C:", "\\\\server\\share", "C:\\a\\..\\b", "C:\\a\\b?c", "relative"}) {
        ExpectError(FsList(bad), 400, "bad-path", kFsMessageBadAbsolutePath);
        ExpectError(FsWalk(bad), 400, "bad-path", kFsMessageBadAbsolutePath);
    }
    ExpectError(FsList("C:\\file"), 400, "bad-path", kFsMessageNotAFolder);
    ExpectError(FsWalk("C:\\file"), 400, "bad-path", kFsMessageNotAFolder);
    ExpectError(FsList("C:\\missing"), 404, "not-found", "File o cartella non trovati.");
    ExpectError(FsList("Q:\\"), 404, "not-found", "File o cartella non trovati.");
}

TEST_F(FsApiTest, SecondDriveListsFromItsRoot) {
    ASSERT_TRUE(WriteFile(d_ + "/on-d", "d"));
    GiveToUser(d_);
    FsReply reply = FsList("d:\\");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(JsonGetString(JsonItemAt(JsonGet(reply.body, "entries"), 0), "name", ""), "on-d");
}

TEST_F(FsApiTest, WalkOfTenThousandEntries) {
    // 100 folders of 99 files each, two levels deep: 10,000 entries.
    uint64_t total = 0;
    for (int d = 0; d < 100; ++d) {
        const std::string folder = c_ + "/tree/d" + std::to_string(d);
        fs::create_directories(folder);
        for (int f = 0; f < 99; ++f) {
            const std::string bytes(static_cast<size_t>(f % 7), 'x');
            std::ofstream(folder + "/f" + std::to_string(f)) << bytes;
            total += bytes.size();
        }
    }
    fs::create_symlink(c_ + "/tree/d1", c_ + "/tree/d0/link-to-d1");
    GiveToUser(c_);
    FsReply reply = FsWalk("C:\\tree");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(JsonGetString(reply.body, "path", ""), "C:\\tree");
    EXPECT_FALSE(JsonGetBool(reply.body, "truncated", true));
    EXPECT_EQ(JsonElementCount(JsonGet(reply.body, "dirs")), 100u);
    EXPECT_EQ(JsonElementCount(JsonGet(reply.body, "files")), 9900u);
    EXPECT_EQ(static_cast<uint64_t>(JsonGetInt(reply.body, "total", 0)), total);
    // Every file once, under its own folder: the link is neither listed nor entered.
    std::set<std::string> rels;
    JsonRef files = JsonGet(reply.body, "files");
    for (size_t i = 0; i < JsonElementCount(files); ++i) {
        rels.insert(JsonGetString(JsonItemAt(files, i), "rel", ""));
    }
    EXPECT_EQ(rels.size(), 9900u);
    EXPECT_TRUE(rels.count("d42/f7"));
}

TEST_F(FsApiTest, WalkLimits) {
    // An empty folder.
    fs::create_directories(c_ + "/empty");
    // Folders nested 70 deep: the 64th is listed but not entered.
    std::string deep = c_ + "/deep";
    for (int i = 1; i <= 70; ++i) {
        deep += "/d" + std::to_string(i);
    }
    fs::create_directories(deep);
    // One entry more than a walk takes.
    fs::create_directories(c_ + "/wide");
    for (size_t i = 0; i <= kMaxWalkEntries; ++i) {
        std::ofstream(c_ + "/wide/f" + std::to_string(i));
    }
    GiveToUser(c_);

    FsReply empty = FsWalk("C:\\empty");
    EXPECT_EQ(
        Text(empty),
        "{\"path\":\"C:\\\\empty\",\"total\":0,\"truncated\":false,\"dirs\":[],\"files\":[]}");
    FsReply nested = FsWalk("C:\\deep");
    EXPECT_TRUE(JsonGetBool(nested.body, "truncated", false));
    EXPECT_EQ(JsonElementCount(JsonGet(nested.body, "dirs")), kMaxWalkDepth);
    FsReply wide = FsWalk("C:\\wide");
    EXPECT_TRUE(JsonGetBool(wide.body, "truncated", false));
    EXPECT_EQ(JsonElementCount(JsonGet(wide.body, "files")), kMaxWalkEntries);
}

TEST_F(FsApiTest, MkdirIsExclusiveAndActsAsTheUser) {
    FsReply made = Mkdir((R"({"path":"C:\\","name":"new"})"));
    EXPECT_EQ(Text(made), R"({"ok":true,"path":"C:\\new"})");
    struct stat st;
    ASSERT_EQ(stat((c_ + "/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, machine_.user->uid);
    ExpectError(Mkdir((R"({"path":"C:\\","name":"new"})")), 409, "exists",
                "Esiste già un file o una cartella con questo nome.");
    for (const char* name : {"a/b", "con.txt", "x.", "", "a:b"}) {
        JsonValue body = Body(R"({"path":"C:\\"})");
        JsonSetString(body, "name", name);
        ExpectError(FsMkdir(body), 400, "bad-path", "Nome della cartella non valido.");
    }
    JsonValue longName = Body(R"({"path":"C:\\"})");
    JsonSetString(longName, "name", std::string(256, 'n'));
    ExpectError(FsMkdir(longName), 400, "bad-path", "Nome della cartella non valido.");
    ExpectError(Mkdir((R"({"path":7,"name":"x"})")), 400, "bad-path", kFsMessageBadAbsolutePath);
    // The name is judged before the drive is looked for.
    ExpectError(Mkdir((R"({"path":"Q:\\","name":"a/b"})")), 400, "bad-path",
                "Nome della cartella non valido.");
    ExpectError(Mkdir((R"({"path":"Q:\\","name":"x"})")), 404, "not-found",
                "File o cartella non trovati.");
    Make("file", "x", 1600000000);
    GiveToUser(c_);
    ExpectError(Mkdir((R"({"path":"C:\\file","name":"x"})")), 400, "bad-path",
                kFsMessageNotAFolder);
}

TEST_F(FsApiTest, RenameNeverReplaces) {
    Make("a.txt", "A", 1600000000);
    Make("b.txt", "B", 1600000000);
    GiveToUser(c_);
    ExpectError(Rename((R"({"path":"C:\\a.txt","name":"b.txt"})")), 409, "exists",
                "Esiste già un file o una cartella con questo nome.");
    EXPECT_EQ(testing_support::ReadFile(c_ + "/a.txt"), "A");
    EXPECT_EQ(testing_support::ReadFile(c_ + "/b.txt"), "B");

    EXPECT_EQ(Text(Rename((R"({"path":"C:\\a.txt","name":"a.txt"})"))),
              R"({"ok":true,"path":"C:\\a.txt"})");
    EXPECT_EQ(Text(Rename((R"({"path":"C:\\a.txt","name":"c.txt"})"))),
              R"({"ok":true,"path":"C:\\c.txt"})");
    EXPECT_EQ(testing_support::ReadFile(c_ + "/c.txt"), "A");
    EXPECT_FALSE(fs::exists(c_ + "/a.txt"));

    ExpectError(Rename((R"({"path":"C:\\","name":"x"})")), 400, "bad-path",
                "Un'unità non si può rinominare.");
    ExpectError(Rename((R"({"path":"C:\\c.txt","name":"lpt1"})")), 400, "bad-path",
                "Nome non valido.");
    ExpectError(Rename((R"({"path":"Q:\\c.txt","name":"lpt1"})")), 400, "bad-path",
                "Nome non valido.");
    ExpectError(Rename((R"({"path":"C:\\gone","name":"x"})")), 404, "not-found",
                "File o cartella non trovati.");
}

TEST_F(FsApiTest, FolderOnlyRootCanReadIsRefused) {
    fs::create_directories(c_ + "/private");
    Make("private/secret", "s", 1600000000);
    chmod((c_ + "/private").c_str(), 0700);  // root's, not the user's
    ExpectError(FsList("C:\\private"), 403, "denied", kFsMessageDenied);
    ExpectError(FsWalk("C:\\private"), 403, "denied", kFsMessageDenied);
    ExpectError(Mkdir((R"({"path":"C:\\private","name":"x"})")), 403, "denied", kFsMessageDenied);
    ExpectError(Rename((R"({"path":"C:\\private\\secret","name":"x"})")), 403, "denied",
                kFsMessageDenied);
}

// The kernel's trees show the host's own process (/proc/self) and other
// accounts' processes, files and devices: they are refused by name, and
// through a link or a drive that leads into them.
TEST_F(FsApiTest, ProcAndSysAreRefusedHoweverTheyAreReached) {
    auto member = platform::LookupUserByName("marlune-test-member");
    if (!member) {
        GTEST_SKIP() << "scripts/setup makes the test accounts";
    }
    testing_support::PrivateCwdProcess other(dir_ / "other", *member);
    ASSERT_TRUE(other.Ready());
    const std::string pid = std::to_string(other.pid());
    platform::SetDriveTableForTesting(platform::DriveTable({
        {'C', c_, platform::DriveType::kFixed, "System"},
        {'E', "/", platform::DriveType::kFixed, "Root"},
        {'P', "/proc", platform::DriveType::kFixed, "Proc"},
    }));
    fs::create_symlink("/proc/" + pid + "/cwd", c_ + "/theirs");
    fs::create_symlink("/proc/self", c_ + "/host");
    fs::create_symlink("/sys/kernel", c_ + "/kernel");
    for (const std::string& path : std::vector<std::string>{
             "E:\\proc", "E:\\proc\\self\\fd", "E:\\proc\\" + pid + "\\cwd",
             "E:\\proc\\" + pid + "\\root\\" + dir_.path().substr(1), "E:\\sys", "E:\\sys\\kernel",
             "C:\\theirs", "C:\\host\\fd", "C:\\kernel", "P:\\", "P:\\self"}) {
        ExpectError(FsList(path), 403, "denied", kFsMessageDenied);
        ExpectError(FsWalk(path), 403, "denied", kFsMessageDenied);
    }
    for (const std::string& path :
         std::vector<std::string>{"E:\\proc\\" + pid + "\\cwd\\secret.txt",
                                  "C:\\theirs\\secret.txt", "C:\\host\\environ"}) {
        FsDownload download;
        FsError error;
        EXPECT_FALSE(OpenFsDownload(path, download, error)) << path;
        EXPECT_EQ(error.status, 403) << path;
    }
    ExpectError(Mkdir(R"({"path":"C:\\host","name":"x"})"), 403, "denied", kFsMessageDenied);
    // The rest of the root drive stays reachable.
    EXPECT_EQ(FsList("E:\\").status, 200);
}

TEST_F(FsApiTest, EverythingIsRefusedWhenTheHostCannotActAsTheUser) {
    fs::create_directories(c_ + "/dir");
    Make("dir/f", "x", 1600000000);
    GiveToUser(c_);
    NobodyLoggedOn();
    ExpectError(FsList("C:\\dir"), 403, "denied", kFsMessageDenied);
    ExpectError(FsWalk("C:\\dir"), 403, "denied", kFsMessageDenied);
    ExpectError(Mkdir((R"({"path":"C:\\dir","name":"x"})")), 403, "denied", kFsMessageDenied);
    ExpectError(Rename((R"({"path":"C:\\dir\\f","name":"g"})")), 403, "denied", kFsMessageDenied);
    EXPECT_FALSE(fs::exists(c_ + "/dir/x"));
    EXPECT_TRUE(fs::exists(c_ + "/dir/f"));
    // The roots still name the drives, but no folder of anybody's.
    FsReply roots = FsRoots();
    EXPECT_TRUE(JsonIsNull(JsonGet(roots.body, "home")));
    EXPECT_EQ(JsonGetString(JsonItemAt(JsonGet(roots.body, "roots"), 0), "kind", ""), "drive");
}

TEST_F(FsApiTest, RootsNameTheUsersFoldersAndTheDrives) {
    for (auto [folder, root] : {std::pair{platform::KnownFolder::Profile, "Users"},
                                std::pair{platform::KnownFolder::Desktop, "Desktops"},
                                std::pair{platform::KnownFolder::Downloads, "Downloads"}}) {
        platform::SetKnownFolderRoot(folder, c_ + "/" + root);
        fs::create_directories(c_ + "/" + root + "/" + machine_.user->name);
    }
    // No Documents folder: it is left out.
    platform::SetKnownFolderRoot(platform::KnownFolder::Documents, c_ + "/Docs");
    GiveToUser(c_);
    FsReply reply = FsRoots();
    ASSERT_EQ(reply.status, 200);
    const std::string user = machine_.user->name;
    EXPECT_EQ(JsonGetString(reply.body, "sep", ""), "\\");
    EXPECT_EQ(JsonGetString(reply.body, "home", ""), "C:\\Users\\" + user);
    JsonRef roots = JsonGet(reply.body, "roots");
    ASSERT_EQ(JsonElementCount(roots), 5u) << Text(reply);
    const char* kinds[] = {"home", "desktop", "downloads", "drive", "drive"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(JsonGetString(JsonItemAt(roots, i), "kind", ""), kinds[i]) << Text(reply);
    }
    EXPECT_EQ(JsonGetString(JsonItemAt(roots, 1), "path", ""), "C:\\Desktops\\" + user);
    JsonRef c = JsonItemAt(roots, 3);
    EXPECT_EQ(JsonGetString(c, "name", ""), "C:");
    EXPECT_EQ(JsonGetString(c, "path", ""), "C:\\");
    EXPECT_EQ(JsonGetString(c, "type", ""), "fixed");
    EXPECT_EQ(JsonGetString(c, "label", ""), "System");
    EXPECT_GT(JsonGetInt(c, "total", 0), 0);
    EXPECT_TRUE(JsonIsInteger(JsonGet(c, "free")));
    EXPECT_EQ(JsonGetString(JsonItemAt(roots, 4), "type", ""), "removable");
}

}  // namespace
}  // namespace marlune
