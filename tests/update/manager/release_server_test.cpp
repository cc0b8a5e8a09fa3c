// The manager against a real release server: nginx over HTTPS (a CA made by
// openssl) serving the signed manifest under /v2/ and the package under
// /releases/. A download cut after 3 MiB resumes after a restart with
// Range and If-Range (nginx's log says so); a changed ETag starts over.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/download/curl_transfer.h"
#include "core/json/json_value.h"
#include "platform/folders/known_folders.h"
#include "tests/testing/fake_update_environment.h"
#include "tests/testing/jws_signer.h"
#include "tests/testing/nginx_server.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_ca.h"
#include "update/manifest/manifest_fetch.h"
#include "update/manifest/release_config.h"

namespace marlune {
namespace {

using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::TempDir;

// Runs the manager with the real manifest check and the real download against a local nginx. SetUp
// makes the certificates, a random package and its signed manifest, and points the process-wide
// release settings at the server, which TearDown puts back. StartHost creates a manager whose
// download can be cut, StopHost ends it, and a second StartHost over the same folder plays the
// restart. Only what is on disk carries over between the two, and nginx's access log shows which
// ranges were asked for.
constexpr uint64_t kPackageBytes = 5 << 20;
// 3145728 bytes. The package is fetched in ranges of 1 MiB, so the cut falls exactly between the
// third and the fourth request.
constexpr uint64_t kCutAt = 3 << 20;

class ReleaseServer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(signer_.ok());
        ca_ = testing_support::MakeTestCa(dir_ / "ca");
        ASSERT_TRUE(ca_.ok);
        server_ = std::make_unique<testing_support::NginxServer>(
            dir_ / "nginx", testing_support::NginxOptions{ca_.serverCert, ca_.serverKey, "", true});
        ASSERT_GT(server_->port(), 0);
        SetDownloadCaFile(ca_.caCert);
        keys_ = {{"k", signer_.publicPem()}};
        SetUpdateKeysForTesting(keys_);
        // The addresses hold the server's port, so this has to wait until nginx is running.
        SetUpdateEndpointsForTesting(
            {server_->Url("/v2/"), server_->Url("/releases/"), "https://example.test/"});
        // Random bytes make a piece put in the wrong place show up in the digest. The chmod lets
        // nginx read the files even when its workers run as another user.
        ASSERT_EQ(
            std::system(("mkdir -p '" + Www() + "/v2/host/stable' '" + Www() +
                         "/releases/host' && head -c " + std::to_string(kPackageBytes) +
                         " /dev/urandom > '" + Package() + "' && chmod -R a+rX '" + Www() + "'")
                            .c_str()),
            0);
        // Taken from the finished file. The same digest goes into the manifest and names the
        // partial download.
        sha_ = RunCommand("sha256sum '" + Package() + "'").substr(0, 64);
        PublishManifest();
        ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
    }
    void TearDown() override {
        // The manager stops before the settings are reset, since its workers may still be using
        // them.
        if (manager_)
            manager_->ShutdownUpdateManager();
        ResetReleaseConfigForTesting();
        SetDownloadCaFile("");
    }
    std::string Www() const { return server_->www(); }
    std::string Package() const { return Www() + "/releases/host/marlune-2.0.0"; }
    std::string Folder() const { return dir_ / "updates"; }
    void PublishManifest() {
        JsonValue p = JsonMakeObject();
        JsonSetString(p, "product", "host");
        JsonSetString(p, "channel", "stable");
        JsonSetString(p, "platform", HostUpdatePlatform());
        JsonSetInt(p, "seq", 7);
        // The check here is the real one and goes by the system clock, so the times are relative
        // to now and not fixed.
        JsonSetInt64(p, "iat", time(nullptr) - 3600);
        JsonSetInt64(p, "exp", time(nullptr) + 86400);
        JsonSetString(p, "version", "2.0.0");
        JsonSetObject(p, "notes");
        JsonSetString(JsonGet(p, "notes"), "it", "Novità");
        JsonRef file = JsonSetObject(p, "file");
        JsonSetString(file, "url", server_->Url("/releases/host/marlune-2.0.0"));
        JsonSetInt64(file, "size", static_cast<int64_t>(kPackageBytes));
        JsonSetString(file, "sha256", sha_);
        const std::string jws = signer_.SignWithOpenssl(
            R"({"alg":"ES256","typ":"marlune-update","kid":"k"})", JsonToString(p, false));
        // The file name and the platform member both come from HostUpdatePlatform, as does the
        // target in StartHost; a manifest for another platform would be refused.
        ASSERT_TRUE(testing_support::WriteFile(
            Www() + "/v2/host/stable/" + HostUpdatePlatform() + ".json", jws + "\n"));
    }
    // A host's manager whose check and download are the real ones; the
    // download is cut once cutAt bytes are in.
    void StartHost(uint64_t cutAt) {
        // A new world over the same folder: the state in memory is lost as in a restart, the files
        // stay.
        world_ = std::make_unique<testing_support::FakeUpdateWorld>(Folder());
        world_->keys = keys_;
        world_->releaseBase = server_->Url("/releases/");
        world_->download = [cutAt, this](const std::string& url, const std::string& path,
                                         std::string* etag, const ResumableDownloadOptions& o,
                                         std::string* error) {
            ResumableDownloadOptions mine = o;
            // The transfer watches cut_ in place of the flag it was given, so the progress
            // callback below can end it from within.
            mine.stopFlag = &cut_;
            // Wraps the manager's own callback and still passes each report on, so progress is
            // published as usual. A cutAt of 0 lets the download run to its end.
            mine.progress = [cutAt, this, inner = o.progress](uint64_t done, uint64_t total) {
                if (cutAt && done >= cutAt)
                    cut_ = true;
                if (inner)
                    inner(done, total);
            };
            return HttpDownloadResumable(url, path, etag, mine, error);
        };
        UpdateEnvironment env = world_->Environment();
        env.target = [] { return UpdateTarget{"host", "stable", HostUpdatePlatform()}; };
        env.check = fetch_update_manifest;
        // The flag stays set after a cut, so it has to be cleared before the new manager can start
        // a download.
        cut_ = false;
        manager_ = CreateUpdateManager(env);
    }
    void StopHost() {
        manager_->ShutdownUpdateManager();
        manager_.reset();
    }
    std::string PartFile() const { return Folder() + "/" + sha_ + ".part"; }
    // Gives 0 for a missing file as well as for an empty one.
    uint64_t SizeOf(const std::string& path) const {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    // Keeps the order of the log and leaves out the manifest requests, so index 3 is the fourth
    // request for the package over all hosts of the test.
    std::vector<std::string> PackageRequests() const {
        std::vector<std::string> lines;
        std::ifstream log(server_->AccessLog());
        for (std::string line; std::getline(log, line);) {
            if (line.find("/releases/") != std::string::npos)
                lines.push_back(line);
        }
        return lines;
    }
    bool WaitState(int state) {
        return world_->WaitFor([&] { return manager_->GetUpdateStatus().state == state; });
    }

    testing_support::JwsSigner signer_;
    TempDir dir_;
    testing_support::TestCa ca_;
    // Declared after dir_, so the server is destroyed before the directory that holds its files is
    // removed.
    std::unique_ptr<testing_support::NginxServer> server_;
    std::vector<JwsKey> keys_;
    std::string sha_;
    std::unique_ptr<testing_support::FakeUpdateWorld> world_;
    std::shared_ptr<UpdateManager> manager_;
    std::atomic<bool> cut_{false};
};

TEST_F(ReleaseServer, ACutDownloadResumesAfterARestartWithTheSavedETag) {
    StartHost(kCutAt);
    const UpdateCheckResult first = manager_->RunManualUpdateCheck("it", false, "");
    ASSERT_TRUE(first.ok) << first.error;
    ASSERT_TRUE(first.updateAvailable);
    EXPECT_EQ(first.offer.notes, "Novità");
    // The cut is noted inside the client, while nginx writes its log on its own time, so both are
    // waited for.
    ASSERT_TRUE(world_->WaitFor([&] { return cut_.load() && !PackageRequests().empty(); }));
    StopHost();
    ASSERT_EQ(SizeOf(PartFile()), kCutAt);
    // The digest and the ETag have to be on disk by now, because the next manager has nothing else
    // to resume with.
    const UpdateStateFile state = LoadUpdateStateFile(Folder());
    EXPECT_EQ(state.download.sha256, sha_);
    ASSERT_FALSE(state.download.etag.empty());

    StartHost(0);
    manager_->RunManualUpdateCheck("it", false, "");
    ASSERT_TRUE(WaitState(kUpdateReady)) << manager_->GetUpdateStatus().error;
    const std::vector<std::string> requests = PackageRequests();
    // Five ranges of 1 MiB make up the 5 MiB: three before the cut and at least two after it.
    ASSERT_GE(requests.size(), 5u);
    // The first request after the restart begins at 3 x 1048576 = 3145728 and ends 1048576 bytes
    // on, at 4194303.
    EXPECT_NE(requests[3].find("range=\"bytes=3145728-4194303\""), std::string::npos)
        << requests[3];
    // nginx writes a quotation mark of a header value as \x22.
    std::string etag = state.download.etag;
    // Each quotation mark becomes four characters, so the search goes on 4 places further. An ETag
    // of "ab" in quotation marks turns into \x22ab\x22.
    for (size_t at = etag.find('"'); at != std::string::npos; at = etag.find('"', at + 4))
        etag.replace(at, 1, "\\x22");
    EXPECT_NE(requests[3].find("if_range=\"" + etag + "\""), std::string::npos) << requests[3];
    // 206 means that the server accepted the saved ETag and sent only the range.
    EXPECT_NE(requests[3].find("status=206"), std::string::npos) << requests[3];
    EXPECT_EQ(RunCommand("sha256sum '" + Folder() + "/2.0.0.exe'").substr(0, 64), sha_);
    // Once the package is stored, neither the partial file nor its entry in the state file may
    // remain.
    EXPECT_FALSE(std::ifstream(PartFile()).good());
    EXPECT_TRUE(LoadUpdateStateFile(Folder()).download.sha256.empty());
}

// The panel's check when no host answers: the same manifest, no manager.
TEST_F(ReleaseServer, ALocalCheckReadsTheLineOfThisCopy) {
    // Both folders point to paths inside the test directory, so files in the machine's real ones
    // have no influence on the result.
    platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, dir_ / "pd");
    platform::SetKnownFolderRoot(platform::KnownFolder::LocalAppData, dir_ / "lad");
    // The last argument names the very version that is published, and the version is offered all
    // the same.
    const UpdateCheckResult r = CheckForUpdatesLocally("it", true, "2.0.0");
    platform::ResetKnownFolderRoots();
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.updateAvailable);
    EXPECT_EQ(r.seq, 7);
    EXPECT_EQ(r.offer.version, "2.0.0");
    EXPECT_EQ(r.target.channel, "stable");
    EXPECT_TRUE(PackageRequests().empty());
}

TEST_F(ReleaseServer, AChangedETagStartsTheDownloadOver) {
    StartHost(kCutAt);
    ASSERT_TRUE(manager_->RunManualUpdateCheck("it", false, "").updateAvailable);
    ASSERT_TRUE(world_->WaitFor([&] { return cut_.load() && !PackageRequests().empty(); }));
    StopHost();
    ASSERT_EQ(SizeOf(PartFile()), kCutAt);
    // The same bytes with another modification time: nginx's ETag changes.
    ASSERT_EQ(std::system(("touch -d '2020-01-02 03:04:05' '" + Package() + "'").c_str()), 0);

    StartHost(0);
    manager_->RunManualUpdateCheck("it", false, "");
    ASSERT_TRUE(WaitState(kUpdateReady)) << manager_->GetUpdateStatus().error;
    const std::vector<std::string> requests = PackageRequests();
    // Three requests come before the cut. A full answer to the fourth can bring the whole package,
    // so no more than four are needed.
    ASSERT_GE(requests.size(), 4u);
    // The client still asks for the rest, because it cannot know that the ETag has changed.
    EXPECT_NE(requests[3].find("range=\"bytes=3145728-4194303\""), std::string::npos)
        << requests[3];
    // With an If-Range that no longer matches, the server ignores the range and answers 200 with
    // the whole file. The 3 MiB on disk then have to be dropped: appending the answer to them
    // would give 8 MiB and a wrong digest.
    EXPECT_NE(requests[3].find("status=200"), std::string::npos) << requests[3];
    EXPECT_EQ(RunCommand("sha256sum '" + Folder() + "/2.0.0.exe'").substr(0, 64), sha_);
}

}  // namespace
}  // namespace marlune
