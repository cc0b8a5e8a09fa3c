#include "clipboard/bridge/received_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "clipboard/bridge/host_clipboard.h"
#include "clipboard/paths/temp_folder.h"
#include "core/sessionuser/session_user.h"
#include "tests/fakes/fake_clipboard.h"
#include "tests/testing/result_assertions.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_machine.h"

namespace marlune {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::WriteFile;

// A user's host in a pretend machine whose Downloads, Desktop and
// LocalAppData live in a temporary folder; the clock is the test's.
class ReceivedFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetProcessIdentityForTesting(ProcessIdentity::kUser);
        machine_ = testing_support::UseTestMachine(dir_.path(), 3, 3);
        platform::SetKnownFolderRoot(platform::KnownFolder::Downloads, dir_ / "Downloads");
        platform::SetKnownFolderRoot(platform::KnownFolder::Desktop, dir_ / "Desktop");
        // The session user's folders below those roots (the test account's
        // own when it exists).
        {
            platform::Result<std::string> folder =
                user_known_folder(platform::KnownFolder::Downloads);
            ASSERT_TRUE(testing_support::Succeeded(folder));
            downloads_ = std::move(folder).value();
        }
        {
            platform::Result<std::string> folder =
                user_known_folder(platform::KnownFolder::Desktop);
            ASSERT_TRUE(testing_support::Succeeded(folder));
            desktop_ = std::move(folder).value();
        }
        const platform::Result<std::string> temp = clipboard_temp_folder();
        ASSERT_TRUE(temp) << temp.error();
        clipboard_ = temp.value();
        host_ = std::make_unique<HostClipboard>(std::make_shared<platform::FakeClipboard>(),
                                                [this] { return now_; });
    }
    void TearDown() override {
        host_.reset();
        testing_support::LeaveTestMachine();
        SetProcessIdentityForTesting(std::nullopt);
    }

    struct Result {
        bool ok = false;
        int status = 0;
        std::string error;
        ReceivedFile file;
    };
    Result Upload(const UploadHeaders& h) {
        Result r;
        const UploadItem item = UploadItem::FromHeaders(h);
        r.ok = item.directory ? host_->receive_uploaded_directory(item, r.file, r.error, r.status)
                              : host_->receive_uploaded_file(item, r.file, r.error, r.status);
        return r;
    }
    // A file upload; its relative path where it landed, or the error.
    std::string Landed(const UploadHeaders& h) {
        Result r = Upload(h);
        if (!r.ok) {
            return std::to_string(r.status) + " " + r.error;
        }
        EXPECT_TRUE(r.file.file.Valid());
        host_->release_destination_folder(r.file.grantKey);
        return r.file.relativePath;
    }
    const std::string& Clipboard() const { return clipboard_; }

    TempDir dir_;
    std::string downloads_;
    std::string desktop_;
    std::string clipboard_;
    testing_support::TestMachine machine_;
    std::unique_ptr<HostClipboard> host_;
    uint64_t now_ = 1000;
};

TEST_F(ReceivedFilesTest, UploadsLandWhereTheirDestinationSays) {
    struct Case {
        const char* destination;
        const char* filename;
        const char* relativePath;
        const char* transferId;
        std::string landed;       // the result's relative path, or status and message
        std::string underFolder;  // where that path is
    } cases[] = {
        {nullptr, "report.txt", nullptr, nullptr, "report.txt", downloads_},
        {"DeskTop", "note.txt", nullptr, nullptr, "note.txt", desktop_},
        {"elsewhere", "x.txt", nullptr, nullptr, "x.txt", downloads_},
        {"clipboard", "c.txt", "sub/c.txt", "T-1", "T-1/sub/c.txt", Clipboard()},
        {"clipboard", "d.txt", nullptr, nullptr, "d.txt", Clipboard()},
        {nullptr, "../../evil.txt", nullptr, nullptr, "evil.txt", downloads_},
        {nullptr, "f", "a%2Fb%20c.txt", nullptr, "a/b c.txt", downloads_},
        {nullptr, "f", "../x", nullptr, "400 Invalid relative path.", ""},
        {nullptr, "f", "a//b", nullptr, "400 Invalid relative path.", ""},
        {nullptr, "f", nullptr, "bad id!", "400 Invalid transfer ID.", ""},
        {"folder", "f", nullptr, nullptr, "400 Invalid destination folder.", ""},
    };
    for (const Case& c : cases) {
        UploadHeaders h;
        h.filename = c.filename;
        if (c.destination)
            h.destination = c.destination;
        if (c.relativePath)
            h.relativePath = c.relativePath;
        if (c.transferId)
            h.transferId = c.transferId;
        EXPECT_EQ(Landed(h), c.landed) << c.filename;
        if (!c.underFolder.empty()) {
            EXPECT_TRUE(fs::is_regular_file(c.underFolder + "/" + c.landed)) << c.landed;
        }
    }
}

TEST_F(ReceivedFilesTest, NameClashesAreNumbered) {
    for (const char* expected : {"a.txt", "a (1).txt", "a (2).txt"}) {
        EXPECT_EQ(Landed({.filename = "a.txt"}), expected);
    }
    EXPECT_EQ(Landed({.filename = ".env"}), ".env");
    EXPECT_EQ(Landed({.filename = ".env"}), ".env (1)");
    EXPECT_EQ(Landed({.filename = "a.tar.gz"}), "a.tar.gz");
    EXPECT_EQ(Landed({.filename = "a.tar.gz"}), "a.tar (1).gz");
    // A link in the way is never written through, nor taken for a free name.
    fs::create_symlink("/etc/passwd", downloads_ + "/l.txt");
    EXPECT_EQ(Landed({.filename = "l.txt"}), "l (1).txt");
}

TEST_F(ReceivedFilesTest, FolderUploadsOfOneTransferShareOneDirectory) {
    fs::create_directories(downloads_ + "/Photos");
    EXPECT_EQ(Landed({.filename = "a.jpg", .relativePath = "Photos/a.jpg", .transferId = "t1"}),
              "Photos (1)/a.jpg");
    EXPECT_EQ(Landed({.filename = "b.jpg", .relativePath = "Photos/b.jpg", .transferId = "t1"}),
              "Photos (1)/b.jpg");
    // Another transfer gets its own; no transfer id uses the folder there.
    EXPECT_EQ(Landed({.filename = "c.jpg", .relativePath = "Photos/c.jpg", .transferId = "t2"}),
              "Photos (2)/c.jpg");
    EXPECT_EQ(Landed({.filename = "d.jpg", .relativePath = "Photos/d.jpg"}), "Photos/d.jpg");

    // An hour after its last use the reservation is gone.
    now_ += kReservationLifetimeMs + 1;
    EXPECT_EQ(Landed({.filename = "e.jpg", .relativePath = "Photos/e.jpg", .transferId = "t1"}),
              "Photos (3)/e.jpg");

    Result dir = Upload({.filename = "Empty", .entryType = "Directory"});
    ASSERT_TRUE(dir.ok) << dir.error;
    EXPECT_FALSE(dir.file.file.Valid());
    EXPECT_EQ(dir.file.path, downloads_ + "/Empty");
    EXPECT_EQ(dir.file.relativePath, "Empty");
    EXPECT_TRUE(fs::is_directory(dir.file.path));

    // A component that is a link is not a directory to land in.
    fs::create_directory_symlink(dir_.path(), downloads_ + "/linked");
    EXPECT_EQ(Landed({.filename = "x", .relativePath = "linked/x"}),
              "400 Invalid destination directory");
}

TEST_F(ReceivedFilesTest, GrantedFoldersAreTheFolderItselfNotItsName) {
    const std::string docs = dir_ / "Docs";
    const std::string lower = dir_ / "docs";
    fs::create_directories(docs);
    fs::create_directories(lower);
    const UploadHeaders toDocs = {
        .filename = "r.txt", .destination = "folder", .destinationPath = docs};
    const UploadHeaders toLower = {
        .filename = "r.txt", .destination = "folder", .destinationPath = lower};
    EXPECT_EQ(Landed(toDocs), "403 Destination folder is not permitted.");
    ASSERT_TRUE(host_->grant_destination_folder(docs));
    EXPECT_EQ(Landed(toDocs), "r.txt");
    EXPECT_TRUE(fs::is_regular_file(docs + "/r.txt"));
    EXPECT_EQ(Landed(toLower), "403 Destination folder is not permitted.");

    // The same folder by another way (a link above it, a trailing slash,
    // percent-encoded) is the granted one; a link to it as the last
    // component is not accepted at all.
    fs::create_directory_symlink(dir_.path(), dir_ / "via");
    EXPECT_EQ(
        Landed(
            {.filename = "v.txt", .destination = "folder", .destinationPath = dir_ / "via/Docs/"}),
        "v.txt");
    EXPECT_EQ(Landed({.filename = "p.txt",
                      .destination = "folder",
                      .destinationPath = dir_.path() + "/%44ocs"}),
              "p.txt");
    fs::create_directory_symlink(docs, dir_ / "DocsLink");
    EXPECT_EQ(
        Landed(
            {.filename = "l.txt", .destination = "folder", .destinationPath = dir_ / "DocsLink"}),
        "400 Invalid destination folder.");
    EXPECT_FALSE(host_->grant_destination_folder(dir_ / "DocsLink"));
    for (const std::string& bad :
         {std::string("Docs"), dir_ / "Docs/../docs", dir_ / "none", dir_.path() + "/Do%0Acs"}) {
        EXPECT_EQ(Landed({.filename = "b.txt", .destination = "folder", .destinationPath = bad}),
                  "400 Invalid destination folder.")
            << bad;
    }

    // Fifteen minutes after the last use the grant has lapsed.
    now_ += kGrantLifetimeMs - 1;
    EXPECT_EQ(Landed(toDocs), "r (1).txt");
    now_ += kGrantLifetimeMs;
    EXPECT_EQ(Landed(toDocs), "403 Destination folder is not permitted.");
}

TEST_F(ReceivedFilesTest, AnUploadInProgressKeepsItsGrant) {
    const std::string docs = dir_ / "Docs";
    fs::create_directories(docs);
    ASSERT_TRUE(host_->grant_destination_folder(docs));
    Result held = Upload({.filename = "big.bin", .destination = "folder", .destinationPath = docs});
    ASSERT_TRUE(held.ok) << held.error;
    EXPECT_FALSE(held.file.grantKey.empty());
    now_ += 10 * kGrantLifetimeMs;
    EXPECT_EQ(Landed({.filename = "s.txt", .destination = "folder", .destinationPath = docs}),
              "s.txt");
    host_->release_destination_folder(held.file.grantKey);
    now_ += kGrantLifetimeMs;
    EXPECT_EQ(Landed({.filename = "t.txt", .destination = "folder", .destinationPath = docs}),
              "403 Destination folder is not permitted.");
}

TEST_F(ReceivedFilesTest, GrantTableStaysBoundedWhenEveryGrantIsInUse) {
    std::vector<std::string> held;
    for (size_t i = 0; i <= kMaxDestinationGrants; ++i) {
        fs::create_directories(dir_ / ("f" + std::to_string(i)));
    }
    for (size_t i = 0; i < kMaxDestinationGrants; ++i) {
        const std::string folder = dir_ / ("f" + std::to_string(i));
        ASSERT_TRUE(host_->grant_destination_folder(folder)) << i;
        Result r = Upload({.filename = "x", .destination = "folder", .destinationPath = folder});
        ASSERT_TRUE(r.ok) << r.error;
        held.push_back(r.file.grantKey);
    }
    const std::string extra = dir_ / ("f" + std::to_string(kMaxDestinationGrants));
    EXPECT_FALSE(host_->grant_destination_folder(extra));
    // Every held grant still works.
    EXPECT_EQ(Landed({.filename = "y", .destination = "folder", .destinationPath = dir_ / "f0"}),
              "y");
    // Once one upload ends its grant may make room.
    host_->release_destination_folder(held[5]);
    EXPECT_TRUE(host_->grant_destination_folder(extra));
    EXPECT_EQ(Landed({.filename = "z", .destination = "folder", .destinationPath = extra}), "z");
    for (const std::string& key : held) {
        host_->release_destination_folder(key);
    }
}

TEST_F(ReceivedFilesTest, ClipboardUploadsCleanUpOldEntriesNowAndThen) {
    const std::string base = Clipboard();
    ASSERT_EQ(Landed({.filename = "first.txt", .destination = "clipboard"}), "first.txt");
    auto plantOld = [&](const std::string& name) {
        const std::string p = base + "/" + name;
        EXPECT_TRUE(WriteFile(p, "old"));
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(25));
        return p;
    };
    const std::string old1 = plantOld("old1");
    now_ += 1000;  // within five minutes of the last clean-up: left alone
    ASSERT_EQ(Landed({.filename = "second.txt", .destination = "clipboard"}), "second.txt");
    EXPECT_TRUE(fs::exists(old1));
    now_ += kUploadCleanupIntervalMs;
    ASSERT_EQ(Landed({.filename = "third.txt", .destination = "clipboard"}), "third.txt");
    EXPECT_FALSE(fs::exists(old1));
    EXPECT_TRUE(fs::exists(base + "/first.txt"));
}

// A root host places uploads as the session user: they belong to the
// user, and a folder the user cannot reach is not granted.
TEST(ReceivedFilesAsRoot, UploadsBelongToTheSessionUser) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "impersonation needs root";
    }
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    auto machine = testing_support::UseTestMachine(dir.path(), 7, 7);
    if (!machine.user) {
        testing_support::LeaveTestMachine();
        GTEST_SKIP() << "scripts/setup makes the test accounts";
    }
    SetProcessIdentityForTesting(ProcessIdentity::kLocalSystem);
    platform::SetKnownFolderRoot(platform::KnownFolder::Downloads, dir / "downloads");
    const std::string userDownloads = dir / "downloads/marlune-test";
    fs::create_directories(userDownloads);
    ASSERT_EQ(chown(userDownloads.c_str(), machine.user->uid, machine.user->gid), 0);
    {
        HostClipboard host(std::make_shared<platform::FakeClipboard>());
        ReceivedFile f;
        std::string error;
        int status = 0;
        ASSERT_TRUE(host.receive_uploaded_file(UploadItem::FromHeaders({.filename = "u.txt"}), f,
                                               error, status))
            << error;
        EXPECT_EQ(f.path, userDownloads + "/u.txt");
        struct stat st;
        ASSERT_EQ(stat(f.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, machine.user->uid);

        const std::string closed = dir / "root-only";
        fs::create_directories(closed + "/inner");
        chmod(closed.c_str(), 0700);
        EXPECT_FALSE(host.grant_destination_folder(closed + "/inner"));
        fs::create_directories(dir / "open");
        EXPECT_TRUE(host.grant_destination_folder(dir / "open"));
        // Granted, but the user may not write there: the file is refused.
        EXPECT_FALSE(host.receive_uploaded_file(
            UploadItem::FromHeaders(
                {.filename = "n.txt", .destination = "folder", .destinationPath = dir / "open"}),
            f, error, status));
        EXPECT_EQ(status, 500);
        EXPECT_EQ(error, "Could not create destination file");
    }
    SetProcessIdentityForTesting(std::nullopt);
    testing_support::LeaveTestMachine();
}

}  // namespace
}  // namespace marlune
