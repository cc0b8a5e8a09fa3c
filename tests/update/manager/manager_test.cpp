// The update manager over a scripted world: its transitions, its JSON form,
// the check schedule, install requests, and the download and install
// workers with their failures.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/json/json_value.h"
#include "core/trust/file_trust.h"
#include "platform/folders/known_folders.h"
#include "tests/testing/fake_update_environment.h"
#include "tests/testing/jws_signer.h"
#include "tests/testing/result_assertions.h"
#include "tests/testing/temp_dir.h"
#include "update/manager/update_workers.h"
#include "update/staging/update_files.h"

namespace marlune {
namespace {

using testing_support::FakeUpdateWorld;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

// Runs the real update manager against a FakeUpdateWorld that supplies the clock, the check
// result, the download and the helper launch, so that each transition can be forced. A test signs
// an offer with Offer, hands it over through world_.nextResult or puts it on disk with Stage,
// calls Create and then watches Status. Files that the manager should find at its start have to be
// staged before Create. Background work runs on other threads, so its outcome is waited for with
// WaitState or world_.WaitFor. The two tests of package verification call UpdateWorkers directly
// and create no manager.
std::string Sha256Of(const std::string& bytes) {
    return RunCommand("printf '%s' '" + bytes + "' | sha256sum").substr(0, 64);
}

class Manager : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_TRUE(signer_.ok());
        // The name "k" has to equal the kid in the header that Offer signs with, or
        // EvaluateManifest finds no key for the token.
        world_.keys = {{"k", signer_.publicPem()}};
    }
    // Tests that create no manager leave manager_ null. Others have already shut theirs down by
    // this point, so the shutdown has to bear a second call.
    void TearDown() override {
        if (manager_)
            manager_->ShutdownUpdateManager();
    }
    // A signed offer of the version whose package holds these bytes.
    UpdateOffer Offer(const std::string& version, const std::string& bytes, int64_t seq = 3,
                      int64_t exp = 0) {
        // Zero stands for one day after the world's clock: with unixNow at 1800000000, exp becomes
        // 1800086400.
        if (exp == 0)
            exp = world_.unixNow + 86400;
        JsonValue p = JsonMakeObject();
        JsonSetString(p, "product", "host");
        JsonSetString(p, "channel", "stable");
        JsonSetString(p, "platform", "linux-x64");
        JsonSetInt64(p, "seq", seq);
        // Two days before exp, so with the default exp the manifest was issued a day ago and is
        // neither expired nor dated ahead.
        JsonSetInt64(p, "iat", exp - 2 * 86400);
        JsonSetInt64(p, "exp", exp);
        JsonSetString(p, "version", version);
        JsonRef file = JsonSetObject(p, "file");
        // The manifest rules accept only addresses below the release base, so the address is built
        // from the same value that is passed to EvaluateManifest.
        JsonSetString(file, "url", world_.releaseBase + "p-" + version);
        JsonSetInt(file, "size", static_cast<int>(bytes.size()));
        // The digest of the real bytes, so a package staged or downloaded with those bytes passes
        // verification, and other bytes under the same version make a different package.
        JsonSetString(file, "sha256", Sha256Of(bytes));
        const std::string jws = signer_.SignWithOpenssl(
            R"({"alg":"ES256","typ":"marlune-update","kid":"k"})", JsonToString(p, false));
        // The offer comes out of the real evaluation and is not filled in by hand, so its manifest
        // fields and its token agree. The version has to be newer than world_.currentVersion, or
        // nothing is offered.
        UpdateCheckResult r =
            EvaluateManifest(jws, {"host", "stable", "linux-x64"}, {}, world_.unixNow,
                             world_.currentVersion, world_.keys, world_.releaseBase);
        // EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function that
        // returns void.
        EXPECT_TRUE(r.updateAvailable) << r.error;
        return r.offer;
    }
    static UpdateCheckResult Offering(const UpdateOffer& offer) {
        // The sequence number is copied from the manifest, because the manager saves it and a test
        // reads it back from the state file.
        UpdateCheckResult r{true, true, "1.0.0", "", offer.manifest.seq, {}, offer};
        return r;
    }
    static UpdateCheckResult Nothing() { return {true, false, "1.0.0", "", 0, {}, {}}; }
    // The package and manifest of an offer as a finished download leaves them.
    void Stage(const UpdateOffer& offer, const std::string& bytes) {
        // Both files are named after the version, as 2.0.0.exe and 2.0.0.jws. A manager created
        // afterwards starts in the ready state with them.
        ASSERT_TRUE(WriteFile(dir_ / (offer.version + ".exe"), bytes));
        ASSERT_TRUE(WriteFile(dir_ / (offer.version + ".jws"), offer.jws));
    }
    // A download that writes the bytes in one go.
    void DownloadsGive(const std::string& bytes) {
        world_.download = [bytes](const std::string&, const std::string& path, std::string* etag,
                                  const ResumableDownloadOptions& o, std::string*) {
            WriteFile(path, bytes);
            *etag = "\"e1\"";
            if (o.progress)
                o.progress(bytes.size(), bytes.size());
            return kResumableComplete;
        };
    }
    // A test that creates a second manager over the same folder shuts the first one down before it
    // calls this again.
    void Create() { manager_ = CreateUpdateManager(world_.Environment()); }
    UpdateStatus Status() { return manager_->GetUpdateStatus(); }
    bool WaitState(int state) {
        return world_.WaitFor([&] { return Status().state == state; });
    }

    testing_support::JwsSigner signer_;
    TempDir dir_;
    TempDir program_;
    // Built from the path of dir_, so it has to be declared after it. Members are destroyed in
    // reverse order, so the manager goes before the world and the world before its folder.
    FakeUpdateWorld world_{dir_.path()};
    std::shared_ptr<UpdateManager> manager_;
};

TEST(UpdateStatusJson, MembersOnlyUnderTheirConditions) {
    struct Case {
        const char* name;
        UpdateStatus status;
        const char* json;
    };
    // The status values stand in the order current, available, notes, state, progress, error,
    // manual. Progress appears only while downloading and is held to 0 to 1, so 1.5 gives 1 and -1
    // gives 0. An error appears only in the error state and only with a text. Idle leaves out the
    // version and notes even when they are set.
    const Case table[] = {
        {"idle hides the offer",
         {"1.0.0", "2.0.0", "n", kUpdateIdle, 0.5, "e", ""},
         R"({"current":"1.0.0","state":"idle"})"},
        {"downloading clamps progress",
         {"1.0.0", "2.0.0", "", kUpdateDownloading, 1.5, "", ""},
         R"({"current":"1.0.0","state":"downloading","progress":1,"available":"2.0.0"})"},
        {"negative progress",
         {"1.0.0", "", "", kUpdateDownloading, -1, "", ""},
         R"({"current":"1.0.0","state":"downloading","progress":0})"},
        {"error with its text",
         {"1.0.0", "2.0.0", "n", kUpdateError, 0, "boom", ""},
         R"({"current":"1.0.0","state":"error","error":"boom","available":"2.0.0","notes":"n"})"},
        {"error without text",
         {"1.0.0", "", "", kUpdateError, 0, "", ""},
         R"({"current":"1.0.0","state":"error"})"},
        {"ready keeps no error",
         {"1.0.0", "2.0.0", "", kUpdateReady, 0.3, "old", "portable"},
         R"({"current":"1.0.0","state":"ready","available":"2.0.0","manual":"portable"})"},
    };
    for (const Case& c : table) {
        JsonValue v = JsonMakeObject();
        UpdateStatusToJson(v, c.status);
        // The whole text is compared, so the order of the members is checked as well as their
        // presence.
        EXPECT_EQ(JsonToString(v, false), c.json) << c.name;
    }
}

TEST_F(Manager, CheckResultsMoveTheStateWhenNotBusy) {
    world_.holdChecks = false;
    Create();
    const UpdateOffer offer = Offer("2.0.0", "package");
    struct Step {
        const char* name;
        UpdateCheckResult result;
        int state;
        const char* available;
    };
    UpdateCheckResult failed{false, false, "1.0.0", "HTTP 500", 0, {}, {}};
    // Each step starts from the state the one before it left, so the order counts: the failed
    // check comes after an offer, where a wrong reset to idle would show.
    const Step steps[] = {
        {"nothing offered", Nothing(), kUpdateIdle, ""},
        {"an offer", Offering(offer), kUpdateAvailable, "2.0.0"},
        {"a failed check changes nothing", failed, kUpdateAvailable, "2.0.0"},
        {"withdrawn", Nothing(), kUpdateIdle, ""},
    };
    for (const Step& s : steps) {
        world_.nextResult = s.result;
        // The check has finished when this returns, so the status can be read without waiting.
        const UpdateCheckResult r = manager_->RunManualUpdateCheck("it", true, "");
        EXPECT_EQ(r.error, s.result.error) << s.name;
        EXPECT_EQ(Status().state, s.state) << s.name;
        EXPECT_EQ(Status().available, s.available) << s.name;
    }
    // The offer started a background download (which the world fails).
    EXPECT_TRUE(world_.WaitFor([&] { return world_.downloads.load() >= 1; }));
    // The last result carried sequence number 0 and the offer before it 3. The saved number stays
    // at 3, so a result without a manifest does not lower it.
    EXPECT_EQ(LastSeqFor(LoadUpdateStateFile(dir_.path()), {"host", "stable", "linux-x64"}), 3);
}

TEST_F(Manager, AStagedPackageIsReadyAtStartAndANewerManifestKeepsIt) {
    const UpdateOffer offer = Offer("2.0.0", "package");
    Stage(offer, "package");
    // A file that belongs to no staged package, which the start is expected to clear away.
    ASSERT_TRUE(WriteFile(dir_ / "leftover.tmp", "x"));
    Create();
    EXPECT_EQ(Status().state, kUpdateReady);
    EXPECT_EQ(Status().available, "2.0.0");
    EXPECT_FALSE(std::ifstream(dir_ / "leftover.tmp").good());
    // Same version and same bytes, but sequence number 4 instead of 3: only the manifest is new,
    // so the package on disk can stay.
    const UpdateOffer newer = Offer("2.0.0", "package", 4);
    world_.nextResult = Offering(newer);
    manager_->RunManualUpdateCheck("it", true, "");
    EXPECT_EQ(Status().state, kUpdateReady);
    // The token on disk has to be replaced by the newer one, since an install without a connection
    // judges the release by the staged manifest and its expiry.
    EXPECT_EQ(ReadFile(dir_ / "2.0.0.jws"), newer.jws);
    EXPECT_EQ(world_.downloads.load(), 0);
    // Another package of a newer version replaces it.
    world_.nextResult = Offering(Offer("2.1.0", "other"));
    manager_->RunManualUpdateCheck("it", true, "");
    // The staged 2.0.0 no longer counts, so the state falls back from ready to available until
    // 2.1.0 has been downloaded.
    EXPECT_EQ(Status().state, kUpdateAvailable);
    EXPECT_FALSE(std::ifstream(dir_ / "2.0.0.exe").good());
}

TEST_F(Manager, TwoScheduledChecksRunOneAndAListenerMayReadTheStatus) {
    // Keeps the first check under way until ReleaseChecks, so the calls in between meet a manager
    // that is busy checking.
    world_.holdChecks = true;
    Create();
    std::atomic<int> heard{0};
    manager_->SetUpdateListener([&](const UpdateStatus& s) {
        // Reading the status from inside the listener would hang if the manager called it while
        // holding a non-recursive lock that GetUpdateStatus takes. The state read must also be the
        // one being announced.
        EXPECT_EQ(manager_->GetUpdateStatus().state, s.state);
        ++heard;
    });
    world_.nextResult = Offering(Offer("2.0.0", "package"));
    manager_->StartUpdateCheck("it", "");
    manager_->StartUpdateCheck("it", "");
    ASSERT_TRUE(world_.WaitFor([&] { return world_.checks.load() == 1; }));
    // A check is still held at this point, so this call must not add one either; the count below
    // stays at 1.
    manager_->CheckForUpdatesIfDue("it", "");
    world_.ReleaseChecks();
    ASSERT_TRUE(world_.WaitFor([&] { return heard.load() >= 1; }));
    EXPECT_EQ(world_.checks.load(), 1);
    // Within 30 minutes a due check is not due; after them it is.
    ASSERT_TRUE(world_.WaitFor([&] { return !manager_->checking(); }));
    // 29 minutes are 1,740,000 ms, short of the 1,800,000 ms between due checks. The 2 minutes
    // added further down make 31 and pass the limit.
    world_.tickMs += 29 * 60 * 1000;
    manager_->CheckForUpdatesIfDue("it", "");
    EXPECT_EQ(world_.checks.load(), 1);
    world_.tickMs += 2 * 60 * 1000;
    // Set before the call, because the check may run on another thread as soon as it is started.
    world_.nextResult = Nothing();
    manager_->CheckForUpdatesIfDue("it", "");
    EXPECT_TRUE(world_.WaitFor([&] { return world_.checks.load() == 2; }));
}

TEST_F(Manager, InstallRequestsAndTheirRefusals) {
    // With no update folder the copy cannot update itself. The world's message ends up in the
    // brackets of the refusal, and its code becomes the manual member of the status.
    world_.folder_.clear();
    world_.folderMessage = "Copia portabile fuori dalla cartella prevista";
    world_.folderCode = "portable";
    Create();
    EXPECT_TRUE(testing_support::FailedWith(
        manager_->RequestUpdateInstall("it"),
        "Questa copia di Tovermalca non si aggiorna da sola (Copia portabile fuori dalla "
        "cartella prevista): scarica l'ultima versione da https://example.test/download."));
    EXPECT_EQ(Status().manual, "portable");
    // The next manager works with a changed folder, so the old one has to be stopped first.
    manager_->ShutdownUpdateManager();

    world_.folder_ = dir_.path();
    Create();
    EXPECT_TRUE(testing_support::FailedWith(manager_->RequestUpdateInstall(""),
                                            "Nessun aggiornamento disponibile."));
    EXPECT_EQ(world_.checks.load(), 0);  // not manual: no check
    world_.nextResult = Offering(Offer("2.0.0", "package"));
    // Nothing is staged or known yet, so the request itself runs a check, takes the offer and
    // starts the download before the status is read below.
    EXPECT_TRUE(testing_support::Succeeded(manager_->RequestUpdateInstall("it")));
    EXPECT_EQ(world_.checks.load(), 1);
    EXPECT_EQ(Status().state, kUpdateDownloading);
    // Under way: a second request is accepted, a check result changes nothing.
    EXPECT_TRUE(testing_support::Succeeded(manager_->RequestUpdateInstall("it")));
    world_.nextResult = Nothing();
    manager_->RunManualUpdateCheck("it", true, "");
    // Only idle is ruled out, because the world's download fails and the state may have moved on
    // from downloading by now.
    EXPECT_NE(Status().state, kUpdateIdle);
}

TEST_F(Manager, ABackgroundDownloadFailsSilentlyARequestedOneLoudly) {
    Create();
    world_.nextResult = Offering(Offer("2.0.0", "package"));
    manager_->RunManualUpdateCheck("it", true, "");
    // Four attempts with their waits, then back to "available" quietly.
    ASSERT_TRUE(world_.WaitFor([&] { return world_.downloads.load() == 4; }));
    // The background run may still be finishing when a request comes in, so the request is
    // repeated until a fifth download shows that a new run has begun.
    ASSERT_TRUE(world_.WaitFor(
        [&] { return manager_->RequestUpdateInstall("it") && world_.downloads.load() > 4; }));
    // Requested: retryNow cuts the waits short, and the failure is shown.
    ASSERT_TRUE(WaitState(kUpdateError));
    EXPECT_EQ(Status().error, "Download interrupted");
    // Four attempts of the background run and four of the requested one. The repeated requests
    // above must not have added a run of their own.
    EXPECT_EQ(world_.downloads.load(), 8);
}

TEST_F(Manager, ABackgroundDownloadWaitsWhileATechnicianIsConnected) {
    std::atomic<bool> sawPause{false};
    // Stands in for a transfer that honours the pause. It spins while pause() is true and also
    // looks at the stop flag, without which a shutdown during the pause would wait for ever.
    world_.download = [&](const std::string&, const std::string&, std::string*,
                          const ResumableDownloadOptions& o, std::string* error) {
        while (o.pause() && !o.stopFlag->load())
            sawPause = true;
        *error = "x";
        return kResumableStopped;
    };
    Create();
    // Set before the offer arrives, so the background download finds the pause in force from its
    // first look.
    manager_->SetSessionsActive(true);
    world_.nextResult = Offering(Offer("2.0.0", "package"));
    manager_->RunManualUpdateCheck("it", true, "");
    ASSERT_TRUE(world_.WaitFor([&] { return sawPause.load(); }));
    // This makes pause() false, the fake download leaves its loop and returns an error, and the
    // error state shows because the download has now been requested.
    EXPECT_TRUE(testing_support::Succeeded(manager_->RequestUpdateInstall("it")));
    // An install request lifts the pause at once.
    ASSERT_TRUE(WaitState(kUpdateError));
}

TEST_F(Manager, ProgressIsPublishedAtMostEvery200Ms) {
    std::vector<double> published;
    std::mutex m;
    // Holds the first progress report back until RequestUpdateInstall has returned, so that the
    // notice at 0 is certain to come first.
    std::atomic<bool> proceed{false};
    world_.download = [&](const std::string&, const std::string&, std::string*,
                          const ResumableDownloadOptions& o, std::string* error) {
        while (!proceed.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The clock moves 50 ms after each report. The first report is published at 0 ms, the
        // fifth at 200 ms as 0.5 and the ninth at 400 ms as 0.9. The tenth comes only 50 ms later
        // but is published too, because it completes the download.
        for (int i = 1; i <= 10; ++i) {
            o.progress(i, 10);
            world_.tickMs += 50;
        }
        *error = "stop";
        return kResumableStopped;
    };
    Create();
    manager_->SetUpdateListener([&](const UpdateStatus& s) {
        // The listener is called from a worker thread while the test reads the list on its own, so
        // both take the lock.
        std::lock_guard<std::mutex> lock(m);
        if (s.state == kUpdateDownloading)
            published.push_back(s.progress);
    });
    world_.nextResult = Offering(Offer("2.0.0", "package"));
    ASSERT_TRUE(testing_support::Succeeded(manager_->RequestUpdateInstall("it")));
    proceed = true;
    ASSERT_TRUE(WaitState(kUpdateError));
    std::lock_guard<std::mutex> lock(m);
    // The request's own notice at 0, then 0.1 (200 ms since the start),
    // 0.5, 0.9 and the last at 1.0.
    EXPECT_EQ(published, (std::vector<double>{0, 0.1, 0.5, 0.9, 1.0}));
}

TEST_F(Manager, VerificationChecksSizeDigestAndSigner) {
    const UpdateOffer offer = Offer("2.0.0", "package");
    UpdateEnvironment env = world_.Environment();
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    // "packag" has 6 bytes where the manifest says 7, so the size is refused. "packagf" has the
    // right 7 bytes and can fail only on its digest.
    const Case table[] = {
        {"wrong size", "packag", "Dimensione del file scaricato diversa dal manifest"},
        {"wrong digest", "packagf", "SHA-256 verification failed"},
        {"an unsigned program accepts an unsigned package", "package", ""},
    };
    for (const Case& c : table) {
        // Written anew for each case, because the function takes the file over when it accepts it.
        ASSERT_TRUE(WriteFile(dir_ / "dl.part", c.bytes));
        const platform::Result<void> stored =
            UpdateWorkers::VerifyAndStorePackage(env, dir_.path(), offer, dir_ / "dl.part");
        EXPECT_EQ(stored.ok(), c.error.empty()) << c.name;
        EXPECT_EQ(stored.error(), c.error) << c.name;
    }
    EXPECT_EQ(ReadFile(dir_ / "2.0.0.exe"), "package");
    // The token is stored next to the package; the pair is what a later start recognises as ready.
    EXPECT_EQ(ReadFile(dir_ / "2.0.0.jws"), offer.jws);
    // A file that cannot be opened gets a message of its own and is not reported as a wrong size.
    EXPECT_TRUE(testing_support::FailedWith(
        UpdateWorkers::VerifyAndStorePackage(env, dir_.path(), offer, dir_ / "gone"),
        "File scaricato non leggibile"));
}

// A signed running program: the package must carry the same signer.
TEST_F(Manager, ASignedProgramTakesOnlyPackagesOfItsOwnSigner) {
    // Publisher roots are looked up below ProgramData, so the folder is moved into the test's own
    // directory, where the next command puts root.pem under trusted-publishers.
    platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, dir_ / "pd");
    const std::string q = "cd '" + dir_.path() + "' && ";
    auto sh = [&](const std::string& s) {
        return std::system((q + "(" + s + ") >/dev/null 2>&1").c_str());
    };
    ASSERT_EQ(
        sh("mkdir -p pd/trusted-publishers && openssl req -x509 -newkey ec -pkeyopt "
           "ec_paramgen_curve:P-256 -nodes -keyout root.key -out pd/trusted-publishers/root.pem "
           "-days 2 -subj /CN=Root -addext basicConstraints=critical,CA:TRUE"),
        0);
    // Both certificates are issued by the same trusted root. The package signed by "them"
    // therefore has a valid signature and can be refused only for its holder.
    for (const std::string who : {"us", "them"})
        ASSERT_EQ(sh("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                     who + ".key -out " + who + ".csr -subj '/CN=Publisher " + who +
                     "/O=Org' && openssl "
                     "x509 -req -in " +
                     who +
                     ".csr -CA pd/trusted-publishers/root.pem -CAkey root.key "
                     "-CAcreateserial -days 2 -out " +
                     who + ".pem"),
                  0);
    // Writes a detached DER signature beside the file, as dl.part.p7s for dl.part. The -binary
    // option keeps openssl from converting line ends, so the signature covers the exact bytes.
    auto sign = [&](const std::string& file, const std::string& who) {
        return sh("openssl cms -sign -binary -in " + file + " -signer " + who + ".pem -inkey " +
                  who + ".key -outform DER -out " + file + ".p7s");
    };
    ASSERT_TRUE(WriteFile(dir_ / "self", "running program"));
    ASSERT_EQ(sign("self", "us"), 0);
    world_.ownExecutable = dir_ / "self";
    UpdateEnvironment env = world_.Environment();
    const UpdateOffer offer = Offer("2.0.0", "package");
    struct Case {
        const char* name;
        std::string signer;
        std::string error;
    };
    const Case table[] = {
        {"unsigned", "", "Authenticode signature verification failed"},
        {"another signer", "them", "Il nuovo programma è firmato da un altro titolare"},
        {"the same signer", "us", ""},
    };
    for (const Case& c : table) {
        ASSERT_TRUE(WriteFile(dir_ / "dl.part", "package"));
        // The package bytes are the same in each case, so a signature left over from an earlier
        // one would still match them.
        unlink((dir_ / "dl.part.p7s").c_str());
        if (!c.signer.empty())
            ASSERT_EQ(sign("dl.part", c.signer), 0);
        EXPECT_EQ(
            UpdateWorkers::VerifyAndStorePackage(env, dir_.path(), offer, dir_ / "dl.part").error(),
            c.error)
            << c.name;
    }
    // The signature has followed the package to its final name, and the signer is read as common
    // name, bar, organisation.
    EXPECT_EQ(AuthenticodeSigner(dir_ / "2.0.0.exe"), "Publisher us|Org");
    platform::ResetKnownFolderRoots();
}

TEST_F(Manager, InstallRechecksAndLaunchesTheHelperWithItsCommandLine) {
    const UpdateOffer offer = Offer("2.0.0", "package");
    Stage(offer, "package");
    world_.mode = kUpdateFolderUser;
    // The folder of this file becomes --target and its full path --target-exe in the command line
    // checked below.
    world_.ownExecutable = program_ / "self";
    ASSERT_TRUE(WriteFile(program_ / "self", "running program"));
    // The helper exits 1 and leaves this host running: the watchdog reports it.
    world_.launch = [](const std::vector<std::string>&) {
        UpdateHelperProcess p;
        // A real child process gives the manager a pid it can wait for. The child leaves by _exit,
        // so it runs none of the exit handlers it inherited from the test process.
        p.pid = fork();
        if (p.pid == 0)
            _exit(1);
        p.started = p.pid > 0;
        return p;
    };
    Create();
    ASSERT_EQ(Status().state, kUpdateReady);
    // The release is checked again at install time. The same offer has to come back, or the staged
    // package would not be installed.
    world_.nextResult = Offering(offer);
    ASSERT_TRUE(testing_support::Succeeded(manager_->RequestUpdateInstall("it")));
    ASSERT_TRUE(WaitState(kUpdateError));
    EXPECT_EQ(Status().error, "Update installer failed or was cancelled (exit code 1)");
    ASSERT_EQ(world_.launches.size(), 1u);
    // The stage folder carries the pid of this process, so the expected path can be worked out
    // here.
    const std::string stage = dir_ / (".stage-" + std::to_string(getpid()));
    EXPECT_EQ(world_.launches[0],
              (std::vector<std::string>{dir_ / "Marlune-updater.exe", "--apply-update", "--mode",
                                        "user", "--staged", stage + "/Tovermalca.exe", "--target",
                                        program_.path(), "--version", "2.0.0", "--target-exe",
                                        program_ / "self"}));
    EXPECT_EQ(world_.launchFolder, dir_.path());
    // The helper gets a copy of the package under a fixed name, and the helper itself is a copy of
    // the running program placed in the update folder.
    EXPECT_EQ(ReadFile(stage + "/Tovermalca.exe"), "package");
    EXPECT_EQ(ReadFile(dir_ / "Marlune-updater.exe"), "running program");
    // No longer under way: a new request is taken.
    EXPECT_TRUE(testing_support::Succeeded(manager_->RequestUpdateInstall("it")));
}

TEST_F(Manager, AnInstalledModeHelperIsWaitedForAndItsExitCodeReported) {
    const UpdateOffer offer = Offer("2.0.0", "package");
    Stage(offer, "package");
    world_.mode = kUpdateFolderInstalled;
    ASSERT_TRUE(WriteFile(program_ / "self", "running program"));
    world_.ownExecutable = program_ / "self";
    world_.launch = [](const std::vector<std::string>&) {
        UpdateHelperProcess p;
        p.pid = fork();
        if (p.pid == 0)
            _exit(3);
        p.started = p.pid > 0;
        return p;
    };
    Create();
    world_.nextResult = Offering(offer);
    ASSERT_TRUE(testing_support::Succeeded(manager_->RequestUpdateInstall("it")));
    ASSERT_TRUE(WaitState(kUpdateError));
    EXPECT_EQ(Status().error, "Update installer failed or was cancelled (exit code 3)");
}

TEST_F(Manager, AtInstallTimeTheReleaseMayBeGoneChangedOrExpired) {
    struct Case {
        const char* name;
        // Gets the fixture as a Manager pointer, which works because its members are public: a
        // test class derived from it could not reach protected members through a pointer to the
        // base. The function runs after the manager has started in the ready state.
        std::function<UpdateCheckResult(Manager*)> recheck;
        int state;
        std::string error;
    };
    const Case table[] = {
        {"withdrawn", [](Manager*) { return Nothing(); }, kUpdateError,
         "L'aggiornamento non è più disponibile."},
        {"a different package", [](Manager* t) { return Offering(t->Offer("2.0.0", "other")); },
         kUpdateDownloading, ""},
        {"offline with the staged manifest expired",
         [](Manager* t) {
             // The staged manifest expires at 1800086400 and the clock moves to 1800259200, two
             // days past it. That is beyond the tolerance, which lets 23 hours pass and refuses
             // 25.
             t->world_.unixNow += 3 * 86400;
             return UpdateCheckResult{false, false, "1.0.0", "Connection failed", 0, {}, {}};
         },
         kUpdateError, "Manifest degli aggiornamenti rifiutato: scaduto"},
    };
    for (const Case& c : table) {
        // The last case moves the clock, so each round starts from the same moment.
        world_.unixNow = 1800000000;
        const UpdateOffer offer = Offer("2.0.0", "package");
        Stage(offer, "package");
        // Blocks until it is told to stop, so the downloading state lasts long enough to be seen
        // in the second case.
        world_.download = [](const std::string&, const std::string&, std::string*,
                             const ResumableDownloadOptions& o, std::string*) {
            while (!o.stopFlag->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return kResumableStopped;
        };
        Create();
        ASSERT_EQ(Status().state, kUpdateReady) << c.name;
        world_.nextResult = c.recheck(this);
        ASSERT_TRUE(testing_support::Succeeded(manager_->RequestUpdateInstall("it")));
        EXPECT_TRUE(WaitState(c.state)) << c.name << " " << Status().error;
        EXPECT_EQ(Status().error, c.error) << c.name;
        // In none of the cases may the helper have been started, not even when the state is right.
        EXPECT_TRUE(world_.launches.empty()) << c.name;
        // Stops the blocked download and frees the folder before the next round stages its files
        // there.
        manager_->ShutdownUpdateManager();
    }
}

}  // namespace
}  // namespace marlune
