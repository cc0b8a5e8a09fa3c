// The driver installer against a local HTTPS server (python3 ssl with an
// openssl-made certificate) serving zips that the test builds and signs,
// with the display configuration faked.

#include "displays/vdd_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/download/curl_transfer.h"
#include "core/json/json_value.h"
#include "displays/vdd_clock.h"
#include "displays/vdd_settings.h"
#include "platform/folders/known_folders.h"
#include "platform/ipc/ipc_names.h"
#include "tests/displays/vdd_release_server.h"
#include "tests/fakes/fake_display_config.h"
#include "tests/testing/script_process.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_ca.h"

namespace marlune {
namespace {

using platform::DisplayMode;
using platform::FakeDisplayConfig;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kTests = MARLUNE_SOURCE_DIR "/tests/displays";
constexpr DisplayMode kMain{1920, 1080, 60, 32, 0, 0};

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Time runs a hundred times faster than it does: a child process still gets
// a moment of real time for every wait.
class FakeClock : public VddClock {
  public:
    uint64_t NowMs() override { return now; }
    void SleepMs(uint32_t ms) override {
        now += ms;
        usleep(ms * 10);
    }
    uint64_t now = 5000000;
};

class VddInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        ca_ = testing_support::MakeTestCa(dir_ / "ca");
        ASSERT_TRUE(ca_.ok);
        SetDownloadCaFile(ca_.caCert);
        ASSERT_EQ(mkdir((dir_ / "files").c_str(), 0755), 0);
        ASSERT_EQ(Package("keygen '" + dir_.path() + "'"), 0);
        server_ = std::make_unique<testing_support::ScriptProcess>(std::vector<std::string>{
            "/usr/bin/python3", kTests + "/vdd_release_server.py", "--root", dir_ / "files",
            "--cert", ca_.serverCert, "--key", ca_.serverKey});
        port_ = std::atoi(server_->ReadValue("port").c_str());
        ASSERT_GT(port_, 0);
        platform::SetKnownFolderRoot(platform::KnownFolder::Temp, dir_ / "tmp");
        platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, dir_ / "programdata");
        ASSERT_EQ(mkdir((dir_ / "tmp").c_str(), 0755), 0);
        ASSERT_EQ(
            std::system(("mkdir -p '" + dir_ / "programdata/trusted-publishers" + "' && cp '" +
                         dir_ / "root.pem" + "' '" + dir_ / "programdata/trusted-publishers" + "/'")
                            .c_str()),
            0);
        platform::SetIpcRoots(dir_ / "run", "vddinstall");
        SetVddSettingsFolderForTesting(dir_ / "VirtualDisplayDriver");
        SetVddClockForTesting(&clock_);
        fake_ = std::make_shared<FakeDisplayConfig>();
        fake_->AddOutput("DUMMY0", {kMain}, &kMain);
        fake_->AddOutput("VIRTUAL1", {});
        platform::SetDisplayConfigForTesting(fake_);
    }
    void TearDown() override {
        SetVddSignedManifestReader(nullptr);
        SetVddInstallerExecutableForTesting("");
        platform::SetDisplayConfigForTesting(nullptr);
        SetVddClockForTesting(nullptr);
        SetVddSettingsFolderForTesting("");
        platform::SetIpcRoots("", "");
        platform::ResetKnownFolderRoots();
        SetDownloadCaFile("");
    }

    int Package(const std::string& args) {
        return std::system(
            ("/usr/bin/python3 '" + kTests + "/vdd_package.py' " + args + " >/dev/null 2>&1")
                .c_str());
    }
    // Builds a package under files/<name>; its digest.
    std::string Build(const std::string& name, const std::string& flags = "") {
        const std::string zip = dir_ / ("files/" + name);
        EXPECT_EQ(Package("build '" + dir_.path() + "' '" + zip + "' " + flags), 0);
        return RunCommand("sha256sum '" + zip + "'").substr(0, 64);
    }
    std::string Url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The signed manifest names these URLs and this digest.
    void Manifest(const std::vector<std::string>& urls, const std::string& sha256) {
        JsonValue m = JsonMakeObject();
        JsonRef entry = JsonSetObject(JsonSetObject(m, "drivers"), "windows-x64-vdd");
        JsonRef list = JsonSetArray(entry, "urls");
        for (const auto& u : urls)
            JsonPushString(list, u);
        JsonSetString(entry, "sha256", sha256);
        JsonSetString(entry, "version", "1.2.3");
        const std::string text = JsonToString(m, false);
        SetVddSignedManifestReader([text](std::string* payload) {
            *payload = text;
            return true;
        });
    }
    std::vector<std::string> Requested() { return testing_support::VddReleaseRequests(Url("")); }
    std::string Archive() const { return dir_ / "tmp/MarluneVDD/VirtualDisplayDriver-1.2.3.zip"; }

    TempDir dir_;
    testing_support::TestCa ca_;
    std::unique_ptr<testing_support::ScriptProcess> server_;
    int port_ = 0;
    FakeClock clock_;
    std::shared_ptr<FakeDisplayConfig> fake_;
};

TEST(VddSource, ManifestEntryOrTheBuiltInOne) {
    const vdd_source builtIn = BuiltInVddSource();
    ASSERT_EQ(builtIn.urls.size(), 2u);
    EXPECT_EQ(builtIn.version, "26.12.3");
    EXPECT_NE(builtIn.urls[0].find("/Virtual-Display-Driver/releases/download/26.12.3/"
                                   "VirtualDisplayDriver-x64.Driver.Only.zip"),
              std::string::npos);
    EXPECT_NE(builtIn.urls[1].find("/drivers/vdd/26.12.3/VirtualDisplayDriver-x64.Driver.Only.zip"),
              std::string::npos);
    const std::string digest(64, 'A');
    struct Case {
        std::string payload;
        bool used;
    } cases[] = {
        {R"({"drivers":{"windows-x64-vdd":{"urls":["https://a/x.zip",""],"sha256":")" + digest +
             R"("}}})",
         true},
        {R"({"drivers":{"windows-x64-vdd":{"urls":[],"sha256":")" + digest + R"("}}})", false},
        {R"({"drivers":{"windows-x64-vdd":{"urls":["",7],"sha256":")" + digest + R"("}}})", false},
        {R"({"drivers":{"windows-x64-vdd":{"urls":["https://a/x.zip"],"sha256":")" +
             digest.substr(1) + R"("}}})",
         false},
        {R"({"drivers":{"windows-x64-vdd":{"urls":["https://a/x.zip"],"sha256":")" +
             std::string(63, 'a') + R"(g"}}})",
         false},
        {R"({"drivers":[]})", false},
        {"not json", false},
    };
    for (const auto& c : cases) {
        const vdd_source s = VddSourceFromManifest(c.payload, builtIn);
        EXPECT_EQ(s.urls != builtIn.urls, c.used) << c.payload;
        if (c.used) {
            EXPECT_EQ(s.urls, (std::vector<std::string>{"https://a/x.zip"}));
            EXPECT_EQ(s.sha256, std::string(64, 'a'));
            EXPECT_EQ(s.version, "26.12.3");
        }
    }
    // Without a signed manifest nothing but the built-in source is used.
    SetVddSignedManifestReader(nullptr);
    EXPECT_EQ(vdd_fetch_source().urls, builtIn.urls);
}

TEST_F(VddInstall, FirstUrlMissingThenTheSecondIsUsed) {
    const std::string sha = Build("pkg.zip");
    Manifest({Url("/missing/pkg.zip"), Url("/files/pkg.zip")}, sha);
    std::vector<std::string> stages;
    const vdd_download_result r =
        vdd_download_and_verify("stage-", [&](const char* s) { stages.push_back(s); });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(Requested(), (std::vector<std::string>{"/missing/pkg.zip", "/files/pkg.zip"}));
    EXPECT_EQ(stages, (std::vector<std::string>{"downloading", "verifying"}));
    EXPECT_EQ(r.stageFolder, dir_ / ("tmp/MarluneVDD/stage-" + std::to_string(getpid())));
    EXPECT_EQ(r.infFolder, r.stageFolder + "/Driver");
    EXPECT_TRUE(Exists(r.infFolder + "/MttVDD.inf"));
}

TEST_F(VddInstall, DigestMismatchDeletesTheArchiveAndStops) {
    Build("pkg.zip");
    Manifest({Url("/files/pkg.zip"), Url("/files/other.zip")}, std::string(64, 'b'));
    const vdd_download_result r = vdd_download_and_verify("stage-", {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Driver SHA-256 verification failed.");
    EXPECT_FALSE(Exists(Archive()));
    EXPECT_EQ(Requested(), (std::vector<std::string>{"/files/pkg.zip"}));
}

TEST_F(VddInstall, PackageFaultsHaveTheirTexts) {
    struct Case {
        const char* flags;
        const char* error;
    } cases[] = {
        {"--omit MttVDD.cat", "Driver package is missing required MttVDD files."},
        {"--omit MttVDD.inf", "Driver package is missing required MttVDD files."},
        {"--unsigned MttVDD.dll", "Virtual Display Driver Authenticode signature check failed."},
    };
    for (const auto& c : cases) {
        const std::string sha = Build("pkg.zip", c.flags);
        Manifest({Url("/files/pkg.zip")}, sha);
        const vdd_download_result r = vdd_download_and_verify("stage-", {});
        EXPECT_FALSE(r.ok) << c.flags;
        EXPECT_EQ(r.error, c.error) << c.flags;
        EXPECT_FALSE(Exists(r.stageFolder)) << c.flags;
    }
    // Not a zip at all.
    ASSERT_TRUE(WriteFile(dir_ / "files/junk.zip", "not a zip"));
    Manifest({Url("/files/junk.zip")},
             RunCommand("sha256sum '" + dir_ / "files/junk.zip" + "'").substr(0, 64));
    EXPECT_EQ(vdd_download_and_verify("stage-", {}).error,
              "Failed to extract Virtual Display Driver archive.");
    // Nothing to be had anywhere: the last download's error.
    Manifest({Url("/missing/a.zip"), Url("/missing/b.zip")}, std::string(64, 'c'));
    EXPECT_EQ(vdd_download_and_verify("stage-", {}).error, "HTTP 404");
}

TEST_F(VddInstall, AWorkFolderOfAnotherAccountIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    ASSERT_EQ(mkdir((dir_ / "tmp/MarluneVDD").c_str(), 0777), 0);
    ASSERT_EQ(chown((dir_ / "tmp/MarluneVDD").c_str(), 4242, 4242), 0);
    Manifest({Url("/files/pkg.zip")}, Build("pkg.zip"));
    EXPECT_EQ(vdd_download_and_verify("stage-", {}).error,
              "Could not download Virtual Display Driver.");
    EXPECT_TRUE(Requested().empty());
}

TEST_F(VddInstall, ElevatedStepCodes) {
    Manifest({Url("/files/pkg.zip")}, Build("pkg.zip"));
    const vdd_download_result r = vdd_download_and_verify("stage-", {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(vdd_install_elevated({"--install-vdd"}), kVddExitUsage);
    EXPECT_EQ(vdd_install_elevated({"--install-vdd", dir_ / "files"}), kVddExitNoInf);

    // Without a mode: the settings name no monitor, nothing is switched on.
    EXPECT_EQ(vdd_install_elevated({"--install-vdd", r.infFolder}), kVddExitOk);
    EXPECT_NE(ReadFile(VddSettingsFilePath()).find("<count>0</count>"), std::string::npos);
    EXPECT_FALSE(fake_->State("VIRTUAL1").attached);

    // Clamped, not made even, and shown.
    EXPECT_EQ(vdd_install_elevated({"--install-vdd", r.infFolder, "1", "7001", "301"}), kVddExitOk);
    auto v = fake_->State("VIRTUAL1");
    EXPECT_TRUE(v.attached);
    EXPECT_EQ(v.mode.width, 5120u);
    EXPECT_EQ(v.mode.height, 480u);
    EXPECT_NE(ReadFile(VddSettingsFilePath()).find("<width>5120</width><height>480</height>"),
              std::string::npos);
    EXPECT_EQ(vdd_install_elevated({"--install-vdd", r.infFolder, "1", "1001", "701"}), kVddExitOk);
    EXPECT_EQ(fake_->State("VIRTUAL1").mode.width, 1001u);
    // Unparsable sizes keep the default.
    EXPECT_EQ(vdd_install_elevated({"--install-vdd", r.infFolder, "1", "wide", "701"}), kVddExitOk);
    EXPECT_EQ(fake_->State("VIRTUAL1").mode.width, 1920u);

    // The folder changed after it was checked: not installed.
    ASSERT_TRUE(WriteFile(r.infFolder + "/MttVDD.dll", "MZ something else"));
    EXPECT_EQ(vdd_install_elevated({"--install-vdd", r.infFolder, "1"}), kVddExitUntrusted);
}

TEST_F(VddInstall, ElevatedStepWithoutSpareOutputsOrAMode) {
    Manifest({Url("/files/pkg.zip")}, Build("pkg.zip"));
    const vdd_download_result r = vdd_download_and_verify("stage-", {});
    ASSERT_TRUE(r.ok) << r.error;
    fake_->failAttach = true;
    EXPECT_EQ(vdd_install_elevated({"--install-vdd", r.infFolder, "1"}), kVddExitNoMode);
    auto none = std::make_shared<FakeDisplayConfig>();
    none->AddOutput("DUMMY0", {kMain}, &kMain);
    platform::SetDisplayConfigForTesting(none);
    EXPECT_EQ(vdd_install_elevated({"--install-vdd", r.infFolder, "1"}), kVddExitNoDevice);
    ASSERT_EQ(symlink((dir_ / "tmp").c_str(), (dir_ / "elsewhere").c_str()), 0);
    SetVddSettingsFolderForTesting(dir_ / "elsewhere");
    EXPECT_EQ(vdd_install_elevated({"--install-vdd", r.infFolder, "1"}), kVddExitNoSettings);
}

TEST_F(VddInstall, SilentInstallShowsTheDisplay) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the silent install needs an elevated host";
    Manifest({Url("/files/pkg.zip")}, Build("pkg.zip"));
    const vdd_install_result r = vdd_install_silent(3840, 2160);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(fake_->State("VIRTUAL1").mode.width, 3840u);
    EXPECT_FALSE(Exists(dir_ / ("tmp/MarluneVDD/stage-silent-" + std::to_string(getpid()))));
    fake_->failAttach = true;
    fake_->Edit("VIRTUAL1", [](FakeDisplayConfig::Output& o) { o.state.attached = false; });
    EXPECT_EQ(vdd_install_silent(1280, 720).error,
              "Virtual Display Driver installed, but failed to apply the requested display mode.");
}

TEST_F(VddInstall, PanelInstallRunsTheElevatedInstallerAndWaits) {
    Manifest({Url("/files/pkg.zip")}, Build("pkg.zip"));
    const std::string script = dir_ / "installer.sh";
    const std::string args = dir_ / "args";
    struct Case {
        std::string body;
        bool ok, running;
        std::string error;
    } cases[] = {
        {"exit 0", true, false, ""},
        {"exit 6", false, false, "Virtual Display Driver installation failed (code 6)."},
        {"sleep 2", false, true, "Virtual Display Driver installation is still running."},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteFile(script, "#!/bin/sh\necho \"$@\" > '" + args + "'\n" + c.body + "\n"));
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        SetVddInstallerExecutableForTesting(script);
        std::vector<std::string> stages;
        const vdd_install_result r =
            vdd_install_from_panel([&](const char* s) { stages.push_back(s); });
        EXPECT_EQ(r.ok, c.ok) << c.body << ": " << r.error;
        EXPECT_EQ(r.running, c.running) << c.body;
        EXPECT_EQ(r.error, c.error) << c.body;
        EXPECT_EQ(stages.back(), "installing");
        const std::string stage = dir_ / ("tmp/MarluneVDD/stage-" + std::to_string(getpid()));
        // A running installer keeps its files.
        EXPECT_EQ(Exists(stage), c.running) << c.body;
        for (int i = 0; i < 200 && ReadFile(args).empty(); ++i)
            usleep(10000);
        EXPECT_EQ(ReadFile(args), "--install-vdd " + stage + "/Driver 1 1920 1080\n");
        unlink(args.c_str());
    }
    SetVddInstallerExecutableForTesting(dir_ / "no-such-program");
    EXPECT_EQ(vdd_install_from_panel({}).error, "Tovermalca.exe not found next to panel.");
}

}  // namespace
}  // namespace marlune
