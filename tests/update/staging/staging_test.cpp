// The update folder: its modes, its protection, the state file's limits,
// the cleaning keep-list and the scan for a staged package.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "core/json/json_value.h"
#include "platform/folders/known_folders.h"
#include "tests/testing/jws_signer.h"
#include "tests/testing/result_assertions.h"
#include "tests/testing/temp_dir.h"
#include "update/staging/staged_packages.h"
#include "update/staging/update_files.h"
#include "update/staging/update_folder.h"
#include "update/staging/update_state_file.h"

namespace marlune {
namespace {

using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kSha(64, 'a');

std::set<std::string> List(const std::string& folder) {
    std::set<std::string> names;
    const std::string out = RunCommand("ls -A '" + folder + "'");
    size_t start = 0;
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        names.insert(out.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    names.erase("");
    return names;
}

TEST(StateFile, ReadingSkipsWhatIsNotWellFormed) {
    struct Case {
        const char* name;
        std::string text;
        size_t seq, bad;
        std::string sha, etag;
    };
    std::string manyBad = "[";
    for (int i = 0; i < 33; ++i)
        manyBad += std::string(i ? "," : "") + "\"1.0." + std::to_string(i) + "\"";
    manyBad += "]";
    const Case table[] = {
        {"valid",
         R"({"v":1,"seq":{"host/stable/linux-x64":7},"bad":["1.0.0"],
            "download":{"sha256":")" +
             kSha + R"(","etag":"\"abc\""}})",
         1, 1, kSha, "\"abc\""},
        {"seq 0 and a nightly channel",
         R"({"seq":{"host/stable/linux-x64":0,"host/nightly/linux-x64":3,"host/beta/linux-x64":2}})",
         1, 0, "", ""},
        {"33 bad versions", R"({"bad":)" + manyBad + "}", 0, 32, "", ""},
        {"a duplicate and an invalid one", R"({"bad":["1.0.0","1.0.0","1.2",5]})", 0, 1, "", ""},
        {"an ETag with a blank", R"({"download":{"sha256":")" + kSha + R"(","etag":"a b"}})", 0, 0,
         kSha, ""},
        {"a 63-digit digest", R"({"download":{"sha256":")" + kSha.substr(1) + R"(","etag":"x"}})",
         0, 0, "", ""},
        {"not an object", "[1]", 0, 0, "", ""},
    };
    for (const Case& c : table) {
        const UpdateStateFile s = ParseUpdateStateFile(c.text);
        EXPECT_EQ(s.seq.size(), c.seq) << c.name;
        EXPECT_EQ(s.bad.size(), c.bad) << c.name;
        EXPECT_EQ(s.download.sha256, c.sha) << c.name;
        EXPECT_EQ(s.download.etag, c.etag) << c.name;
    }
}

TEST(StateFile, AnOversizedFileReadsAsEmptyAndSavingRoundTrips) {
    TempDir dir;
    UpdateStateFile state;
    RecordSeq(state, {"host", "stable", "linux-x64"}, 9);
    RecordSeq(state, {"host", "stable", "linux-x64"}, 4);
    state.bad = {"1.0.0"};
    ASSERT_TRUE(SaveUpdateStateFile(dir.path(), state));
    EXPECT_EQ(ReadFile(dir / "state.json"),
              "{\n  \"v\": 1,\n  \"seq\": {\n    \"host/stable/linux-x64\": 9\n  },\n"
              "  \"bad\": [\n    \"1.0.0\"\n  ]\n}");
    struct stat st {};
    ASSERT_EQ(stat((dir / "state.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    bool read = false;
    EXPECT_EQ(LastSeqFor(LoadUpdateStateFile(dir.path(), &read), {"host", "stable", "linux-x64"}),
              9);
    EXPECT_TRUE(read);

    const std::string text = UpdateStateFileText(state);
    ASSERT_TRUE(WriteFile(dir / "state.json", text + std::string(65537 - text.size(), ' ')));
    EXPECT_TRUE(LoadUpdateStateFile(dir.path(), &read).bad.empty());
    EXPECT_FALSE(read);
    ASSERT_TRUE(WriteFile(dir / "state.json", text + std::string(65536 - text.size(), ' ')));
    EXPECT_EQ(LoadUpdateStateFile(dir.path()).bad.size(), 1u);
}

TEST(StateFile, TheThirtyThirdBadVersionPushesOutTheOldest) {
    TempDir dir;
    for (int i = 0; i < 33; ++i)
        MarkVersionBad(dir.path(), "1.0." + std::to_string(i));
    MarkVersionBad(dir.path(), "1.0.32");
    MarkVersionBad(dir.path(), "not-a-version");
    const UpdateStateFile s = LoadUpdateStateFile(dir.path());
    ASSERT_EQ(s.bad.size(), 32u);
    EXPECT_EQ(s.bad.front(), "1.0.1");
    EXPECT_EQ(s.bad.back(), "1.0.32");
}

TEST(UpdateFiles, BoundedReadsFollowNoLinkAndNamesNeedValidParts) {
    TempDir dir;
    ASSERT_TRUE(WriteFileAtomic(dir / "f", "12345"));
    EXPECT_FALSE(std::ifstream(dir / "f.tmp").good());
    std::string bytes;
    EXPECT_TRUE(ReadFileBounded(dir / "f", 5, &bytes));
    EXPECT_EQ(bytes, "12345");
    EXPECT_FALSE(ReadFileBounded(dir / "f", 4, &bytes));
    EXPECT_EQ(bytes, "");
    ASSERT_EQ(symlink((dir / "f").c_str(), (dir / "link").c_str()), 0);
    EXPECT_FALSE(ReadFileBounded(dir / "link", 100, &bytes));
    EXPECT_FALSE(WriteFileAtomic(dir / "missing/f", "x"));
    EXPECT_EQ(PackageFileName("1.2.3"), "1.2.3.exe");
    EXPECT_EQ(PackageFileName("../1.2.3"), "");
    EXPECT_EQ(HealthyMarkerName("1.2"), "");
    EXPECT_EQ(PartFileName(kSha), kSha + ".part");
    EXPECT_EQ(PartFileName("abc"), "");
}

TEST(UpdateFolder, CleaningKeepsExactlyTheKeepList) {
    TempDir dir;
    const std::set<std::string> kept = {"state.json",   "healthy-1.0.0", "started-1.0.0",
                                        kSha + ".part", "2.0.0.exe",     "2.0.0.exe.p7s",
                                        "2.0.0.jws"};
    const std::set<std::string> dropped = {
        "1.9.0.exe",           "1.9.0.jws", std::string(64, 'b') + ".part",
        "Marlune-updater.exe", "x.tmp",     "2.0.0.exe.old"};
    for (const auto& name : kept)
        ASSERT_TRUE(WriteFile(dir / name, "x"));
    for (const auto& name : dropped)
        ASSERT_TRUE(WriteFile(dir / name, "x"));
    ASSERT_EQ(mkdir((dir / ".stage-42").c_str(), 0700), 0);
    ASSERT_TRUE(WriteFile(dir / ".stage-42/Tovermalca.exe", "x"));
    CleanUpdateFolder(dir.path(), "2.0.0", kSha);
    EXPECT_EQ(List(dir.path()), kept);
    CleanUpdateFolder(dir.path(), "", "");
    EXPECT_EQ(List(dir.path()),
              (std::set<std::string>{"state.json", "healthy-1.0.0", "started-1.0.0"}));
}

class StagedScan : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(signer_.ok()); }
    // A signed manifest of the version whose package holds these bytes.
    std::string Stage(const std::string& version, const std::string& bytes, int64_t exp,
                      const std::string& jwsName = "", const std::string& exeBytes = "") {
        JsonValue p = JsonMakeObject();
        JsonSetString(p, "product", "host");
        JsonSetString(p, "channel", "stable");
        JsonSetString(p, "platform", "linux-x64");
        JsonSetInt(p, "seq", 3);
        JsonSetInt64(p, "iat", exp - 86400 * 2);
        JsonSetInt64(p, "exp", exp);
        JsonSetString(p, "version", version);
        JsonRef file = JsonSetObject(p, "file");
        JsonSetString(file, "url", "https://r.test/releases/" + version);
        JsonSetInt(file, "size", static_cast<int>(bytes.size()));
        JsonSetString(file, "sha256",
                      RunCommand("printf '%s' '" + bytes + "' | sha256sum").substr(0, 64));
        const std::string jws = signer_.SignWithOpenssl(
            R"({"alg":"ES256","typ":"marlune-update","kid":"k"})", JsonToString(p, false));
        EXPECT_TRUE(WriteFile(dir_ / (jwsName.empty() ? version + ".jws" : jwsName), jws));
        EXPECT_TRUE(WriteFile(dir_ / (version + ".exe"), exeBytes.empty() ? bytes : exeBytes));
        return jws;
    }
    StagedScanContext Context() {
        StagedScanContext c;
        c.folder = dir_.path();
        c.target = {"host", "stable", "linux-x64"};
        c.currentVersion = "1.0.0";
        c.keys = {{"k", signer_.publicPem()}};
        c.releaseBase = "https://r.test/releases/";
        c.now = kNow;
        return c;
    }
    static constexpr int64_t kNow = 1800000000;
    testing_support::JwsSigner signer_;
    TempDir dir_;
};

TEST_F(StagedScan, PicksTheNewestValidPackage) {
    Stage("1.5.0", "good-1.5", kNow + 86400);
    const std::string best = Stage("1.6.0", "good-1.6", kNow + 86400);
    Stage("3.0.0", "expired", kNow - 3 * 86400);
    Stage("2.9.0", "bad-listed", kNow + 86400);
    Stage("2.8.0", "wrong-size", kNow + 86400, "", "wrong-size-and-longer");
    Stage("2.7.0", "misnamed", kNow + 86400, "other.jws");
    Stage("0.9.0", "older", kNow + 86400);
    StagedScanContext c = Context();
    c.state.bad = {"2.9.0"};
    const auto offer = ScanStagedPackages(c);
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->version, "1.6.0");
    EXPECT_EQ(offer->jws, best);
    c.state.seq["host/stable/linux-x64"] = 4;
    EXPECT_FALSE(ScanStagedPackages(c).has_value());
}

// Needs root: the folder must belong to root and others' folders are made
// with chown.
class SecureFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root";
        platform::SetKnownFolderRoot(platform::KnownFolder::LocalAppData, dir_ / "data");
        ASSERT_EQ(mkdir((dir_ / "program").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir_ / "data").c_str(), 0755), 0);
    }
    void TearDown() override { platform::ResetKnownFolderRoots(); }
    std::string Updates() const { return dir_ / "program/updates"; }
    void ExpectSecure() const {
        struct stat st {};
        ASSERT_EQ(lstat(Updates().c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    TempDir dir_;
};

TEST_F(SecureFolder, WhateverIsInTheWayIsReplacedByAProtectedFolder) {
    struct Case {
        const char* name;
        std::string prepare;
    };
    const Case table[] = {
        {"missing", ""},
        {"a file", "printf x > updates"},
        {"another owner's folder",
         "mkdir updates && printf x > updates/evil && chown -R 12345 updates"},
        {"a link to a folder", "mkdir -p ../elsewhere && ln -s ../elsewhere updates"},
        {"an open folder of root", "mkdir -m 0777 updates"},
    };
    for (const Case& c : table) {
        std::system(("rm -rf '" + Updates() + "'").c_str());
        ASSERT_EQ(std::system(("cd '" + dir_ / "program" + "' && true && " +
                               (c.prepare.empty() ? "true" : c.prepare))
                                  .c_str()),
                  0)
            << c.name;
        EXPECT_TRUE(testing_support::Succeeded(EnsureSecureFolder(Updates()))) << c.name;
        ExpectSecure();
        EXPECT_FALSE(std::ifstream(Updates() + "/evil").good()) << c.name;
    }
    struct stat st {};
    EXPECT_EQ(lstat((dir_ / "elsewhere").c_str(), &st), 0);
}

TEST_F(SecureFolder, ModesFollowTheCopyAndItsAccount) {
    struct Case {
        const char* name;
        UpdateCopyFacts facts;
        int mode;
        std::string code;
        std::string message;
    };
    const std::string program = dir_ / "program";
    const Case table[] = {
        {"installed service copy",
         {true, true, program, "/nowhere"},
         kUpdateFolderInstalled,
         "",
         ""},
        {"session copy", {true, false, program, program}, kUpdateFolderSession, "", ""},
        {"portable root copy",
         {true, false, program, "/nowhere"},
         kUpdateFolderNone,
         "portable",
         "Copia portabile fuori dalla cartella prevista"},
        {"installed copy of a user",
         {false, true, program, "/nowhere"},
         kUpdateFolderNone,
         "not-service",
         "Copia installata che non gira come servizio"},
        {"user copy", {false, false, program, "/nowhere"}, kUpdateFolderUser, "", ""},
        {"missing program folder",
         {true, true, dir_ / "gone", "/nowhere"},
         kUpdateFolderNone,
         "bad-folder",
         "Cartella d'installazione non valida"},
    };
    for (const Case& c : table) {
        const UpdateFolderSelection s = SelectUpdateFolder(c.facts);
        EXPECT_EQ(s.mode, c.mode) << c.name;
        EXPECT_EQ(s.code, c.code) << c.name;
        EXPECT_EQ(s.message, c.message) << c.name;
        EXPECT_EQ(s.folder.empty(), c.mode == kUpdateFolderNone) << c.name;
    }
    EXPECT_EQ(SelectUpdateFolder(table[4].facts).folder, dir_ / "data/Marlune/updates");
    ASSERT_EQ(std::system(
                  ("rm -rf '" + dir_ / "data" + "' && printf x > '" + dir_ / "data" + "'").c_str()),
              0);
    EXPECT_EQ(SelectUpdateFolder(table[4].facts).code, "bad-folder");
}

TEST(SamePathRule, CaseCountsOnLinux) {
    EXPECT_TRUE(SamePath("/opt/Marlune/", "/opt/Marlune"));
    EXPECT_TRUE(SamePath("/opt/x/../Marlune", "/opt/Marlune"));
    EXPECT_FALSE(SamePath("/opt/marlune", "/opt/Marlune"));
    EXPECT_FALSE(SamePath("", ""));
}

}  // namespace
}  // namespace marlune
