// End to end in user mode: the manager stages a package, the install worker
// prepares and starts the real apply helper (this build's program, run as
// the ordinary test account), which swaps the user's copy, starts it and
// waits for its healthy marker; a new program that never writes it is
// rolled back and put on the bad list.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/download/curl_transfer.h"
#include "core/json/json_value.h"
#include "tests/testing/fake_update_environment.h"
#include "tests/testing/jws_signer.h"
#include "tests/testing/nginx_server.h"
#include "tests/testing/result_assertions.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_ca.h"
#include "update/apply/apply_helper.h"
#include "update/manifest/manifest_fetch.h"
#include "update/manifest/release_config.h"
#include "update/staging/update_state_file.h"

namespace marlune {
namespace {

using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr char kTestAccount[] = "marlune-test";

class HelperProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        account_ = getpwnam(kTestAccount);
        if (geteuid() != 0 || !account_)
            GTEST_SKIP() << "needs root and the account " << kTestAccount << " (scripts/setup)";
        ASSERT_TRUE(signer_.ok());
        ASSERT_EQ(std::system(("mkdir -p '" + Updates() + "' '" + dir_ / "prog" +
                               "' && cp '" MARLUNE_EXE "' '" + Program() + "'")
                                  .c_str()),
                  0);
        oldSha_ = Sha(Program());
    }
    void TearDown() override {
        if (manager_)
            manager_->ShutdownUpdateManager();
    }
    std::string Updates() const { return dir_ / "data/Marlune/updates"; }
    std::string Program() const { return dir_ / "prog/marlune"; }
    static std::string Sha(const std::string& path) {
        return RunCommand("sha256sum '" + path + "'").substr(0, 64);
    }
    // A new program: started with --tray, it says it is healthy or not.
    std::string NewProgram(bool healthy) const {
        return "#!/bin/sh\n[ \"$1\" = --tray ] || exit 3\n" +
               std::string(healthy ? "printf ok > '" + Updates() + "/healthy-2.0.0'\n" : "") +
               "exit 0\n";
    }
    UpdateOffer Offer(const std::string& bytes) {
        JsonValue p = JsonMakeObject();
        JsonSetString(p, "product", "host");
        JsonSetString(p, "channel", "stable");
        JsonSetString(p, "platform", "linux-x64");
        JsonSetInt(p, "seq", 1);
        JsonSetInt64(p, "iat", world_.unixNow - 3600);
        JsonSetInt64(p, "exp", world_.unixNow + 86400);
        JsonSetString(p, "version", "2.0.0");
        JsonRef file = JsonSetObject(p, "file");
        JsonSetString(file, "url", world_.releaseBase + "marlune-2.0.0");
        JsonSetInt(file, "size", static_cast<int>(bytes.size()));
        TempDir tmp;
        WriteFile(tmp / "b", bytes);
        JsonSetString(file, "sha256", Sha(tmp / "b"));
        const std::string jws = signer_.SignWithOpenssl(
            R"({"alg":"ES256","typ":"marlune-update","kid":"k"})", JsonToString(p, false));
        return EvaluateManifest(jws, {"host", "stable", "linux-x64"}, {}, world_.unixNow, "1.0.0",
                                world_.keys, world_.releaseBase)
            .offer;
    }
    // The helper runs as the ordinary account; the test waits for it.
    void LaunchAsTheAccount(uint32_t healthyWaitMs) {
        world_.keys = {{"k", signer_.publicPem()}};
        world_.mode = kUpdateFolderUser;
        world_.ownExecutable = Program();
        world_.launch = [this, healthyWaitMs](const std::vector<std::string>& argv) {
            // The files are the account's own, as they would be in its home.
            std::system(
                ("chown -R " + std::string(kTestAccount) + ": '" + dir_.path() + "'").c_str());
            std::vector<std::string> full = {
                "/usr/sbin/runuser",
                "-u",
                kTestAccount,
                "--",
                "/usr/bin/env",
                "-u",
                "DISPLAY",
                "XDG_DATA_HOME=" + dir_ / "data",
                "MARLUNE_HEALTHY_WAIT_MS=" + std::to_string(healthyWaitMs)};
            full.insert(full.end(), argv.begin(), argv.end());
            std::vector<char*> raw;
            for (auto& a : full)
                raw.push_back(a.data());
            raw.push_back(nullptr);
            const pid_t pid = fork();
            if (pid == 0) {
                chdir(Updates().c_str());
                execv(raw[0], raw.data());
                _exit(127);
            }
            helper_ = pid;
            // The test waits for the helper itself, so the worker does not.
            return UpdateHelperProcess{pid > 0, 0};
        };
    }
    int HelperExitCode() {
        EXPECT_TRUE(world_.WaitFor([&] { return helper_.load() != -1; }));
        int status = 0;
        if (helper_ <= 0 || waitpid(helper_, &status, 0) != helper_)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Runs the install of a staged package up to the helper's exit.
    int Install(const std::string& package, uint32_t healthyWaitMs) {
        LaunchAsTheAccount(healthyWaitMs);
        const UpdateOffer offer = Offer(package);
        EXPECT_FALSE(offer.version.empty());
        EXPECT_TRUE(WriteFile(Updates() + "/2.0.0.exe", package));
        EXPECT_TRUE(WriteFile(Updates() + "/2.0.0.jws", offer.jws));
        world_.nextResult = {true, true, "1.0.0", "", 1, {}, offer};
        manager_ = CreateUpdateManager(world_.Environment());
        EXPECT_EQ(manager_->GetUpdateStatus().state, kUpdateReady);
        EXPECT_TRUE(testing_support::Succeeded(manager_->RequestUpdateInstall("it")));
        return HelperExitCode();
    }

    passwd* account_ = nullptr;
    testing_support::JwsSigner signer_;
    TempDir dir_;
    testing_support::FakeUpdateWorld world_{dir_ / "data/Marlune/updates"};
    std::shared_ptr<UpdateManager> manager_;
    std::string oldSha_;
    std::atomic<pid_t> helper_{-1};
};

TEST_F(HelperProcess, TheHelperSwapsTheUsersCopyAndTheNewVersionCallsItselfHealthy) {
    const std::string package = NewProgram(true);
    ASSERT_EQ(Install(package, 20000), kApplySucceeded);
    EXPECT_EQ(ReadFile(Program()), package);
    EXPECT_FALSE(std::ifstream(Program() + ".previous").good());
    EXPECT_EQ(manager_->GetUpdateStatus().state, kUpdateInstalling);
    EXPECT_EQ(RunCommand("stat -c %U '" + Program() + "'"), std::string(kTestAccount) + "\n");
}

// The whole way: idle, the offer found on nginx over HTTPS, the background
// download, ready, the install request, verifying, installing, the helper's
// swap, the new version healthy; the program's bytes are the package's.
TEST_F(HelperProcess, FromTheReleaseServerToTheNewProgramInPlace) {
    const auto ca = testing_support::MakeTestCa(dir_ / "ca");
    ASSERT_TRUE(ca.ok);
    testing_support::NginxServer server(dir_ / "nginx", {ca.serverCert, ca.serverKey, "", false});
    ASSERT_GT(server.port(), 0);
    SetDownloadCaFile(ca.caCert);
    world_.releaseBase = server.Url("/releases/");
    SetUpdateKeysForTesting({{"k", signer_.publicPem()}});
    SetUpdateEndpointsForTesting({server.Url("/v2/"), world_.releaseBase, "https://example.test/"});
    LaunchAsTheAccount(20000);
    world_.unixNow = time(nullptr);  // the real fetch judges the manifest by the real clock
    const std::string package = NewProgram(true);
    const UpdateOffer offer = Offer(package);
    ASSERT_EQ(std::system(("mkdir -p '" + server.www() + "/v2/host/stable' '" + server.www() +
                           "/releases' && chmod -R a+rX '" + server.www() + "'")
                              .c_str()),
              0);
    ASSERT_TRUE(WriteFile(server.www() + "/releases/marlune-2.0.0", package));
    ASSERT_TRUE(WriteFile(server.www() + "/v2/host/stable/linux-x64.json", offer.jws));
    UpdateEnvironment env = world_.Environment();
    env.check = fetch_update_manifest;
    env.download = HttpDownloadResumable;
    manager_ = CreateUpdateManager(env);
    std::mutex m;
    std::vector<std::string> states;
    manager_->SetUpdateListener([&](const UpdateStatus& s) {
        std::lock_guard<std::mutex> lock(m);
        if (states.empty() || states.back() != UpdateStateName(s.state))
            states.push_back(UpdateStateName(s.state));
    });
    EXPECT_EQ(manager_->GetUpdateStatus().state, kUpdateIdle);
    const UpdateCheckResult found = manager_->RunManualUpdateCheck("it", false, "");
    EXPECT_TRUE(found.updateAvailable) << found.error;
    // A listener is told the status as it is when the news reaches it, so the
    // install is asked for only once the listener has seen "ready"; asked any
    // sooner, "verifying" may be the first state its news carries.
    ASSERT_TRUE(world_.WaitFor([&] {
        std::lock_guard<std::mutex> lock(m);
        return !states.empty() && states.back() == "ready";
    })) << manager_->GetUpdateStatus().error;
    ASSERT_TRUE(testing_support::Succeeded(manager_->RequestUpdateInstall("it")));
    EXPECT_EQ(HelperExitCode(), kApplySucceeded);
    EXPECT_EQ(Sha(Program()), offer.manifest.file.sha256);
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(states,
                  (std::vector<std::string>{"available", "ready", "verifying", "installing"}));
    }
    manager_->ShutdownUpdateManager();
    ResetReleaseConfigForTesting();
    SetDownloadCaFile("");
}

TEST_F(HelperProcess, ANewVersionThatNeverCallsItselfHealthyIsRolledBack) {
    ASSERT_EQ(Install(NewProgram(false), 1500), kApplyRolledBack);
    EXPECT_EQ(Sha(Program()), oldSha_);
    EXPECT_FALSE(std::ifstream(Program() + ".failed").good());
    EXPECT_EQ(LoadUpdateStateFile(Updates()).bad, std::vector<std::string>{"2.0.0"});
}

}  // namespace
}  // namespace marlune
