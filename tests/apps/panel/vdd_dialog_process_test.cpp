// The virtual display dialog as the PC's user meets it: the panel started
// with "--show-vdd-guide" on the test X server opens it; Install runs the
// real installer against a local HTTPS release server (the signed release
// manifest and a package the test builds and signs), with a script in place
// of the elevated installer. The status line is read from the dialog's
// status holder, whose title it is.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/json/json_value.h"
#include "core/system/ui_text.h"
#include "platform/registry/registry_store.h"
#include "platform/window/window_system.h"
#include "tests/apps/host_fixture.h"
#include "tests/displays/vdd_release_server.h"
#include "tests/testing/jws_signer.h"
#include "tests/testing/test_ca.h"

namespace marlune::testing_support {
namespace {

const std::string kDisplayTests = MARLUNE_SOURCE_DIR "/tests/displays";

// A tool's output without its last line feeds.
std::string RunTool(const std::vector<std::string>& argv) {
    std::string command;
    for (const std::string& a : argv)
        command += "'" + a + "' ";
    std::string out = RunCommand(command + "2>/dev/null");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The first window of the class (an anchored name), visible or not; empty
// when none appears within the time.
std::string FindWindow(const std::string& cls, bool visible, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::vector<std::string> argv = {"xdotool", "search"};
        if (visible)
            argv.push_back("--onlyvisible");
        argv.insert(argv.end(), {"--classname", "^" + cls + "$"});
        const std::string out = RunTool(argv);
        if (!out.empty() || std::chrono::steady_clock::now() >= deadline)
            return out.substr(0, out.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

class VddDialogProcessTest : public HostFixture {
  protected:
    void SetUp() override {
        HostFixture::SetUp();
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no test X server";
        const std::string work = State() + "/vdd";
        ASSERT_EQ(system(("mkdir -p '" + work + "/files' '" + Temp() + "' '" + State() +
                          "/programdata/trusted-publishers'")
                             .c_str()),
                  0);
        ca_ = MakeTestCa(work + "/ca");
        ASSERT_TRUE(ca_.ok);
        ASSERT_EQ(Package("keygen '" + work + "'"), 0);
        ASSERT_EQ(Package("build '" + work + "' '" + work + "/files/pkg.zip'"), 0);
        ASSERT_EQ(
            system(("cp '" + work + "/root.pem' '" + State() + "/programdata/trusted-publishers/'")
                       .c_str()),
            0);
        server_ = std::make_unique<ScriptProcess>(std::vector<std::string>{
            "/usr/bin/python3", kDisplayTests + "/vdd_release_server.py", "--root", work + "/files",
            "--cert", ca_.serverCert, "--key", ca_.serverKey});
        const std::string port = server_->ReadValue("port");
        ASSERT_FALSE(port.empty());
        origin_ = "https://127.0.0.1:" + port;
        // The release manifest names the package, signed with the key the
        // panel is given as the build's.
        JsonValue m = JsonMakeObject();
        JsonRef entry = JsonSetObject(JsonSetObject(m, "drivers"), "windows-x64-vdd");
        JsonPushString(JsonSetArray(entry, "urls"), origin_ + "/files/pkg.zip");
        JsonSetString(entry, "sha256",
                      RunTool({"sh", "-c", "sha256sum '" + work + "/files/pkg.zip' | cut -c1-64"}));
        ASSERT_TRUE(signer_.ok());
        ASSERT_TRUE(
            WriteFile(work + "/files/latest.json",
                      signer_.SignWithOpenssl(R"({"alg":"ES256","typ":"marlune-update","kid":"k"})",
                                              JsonToString(m, false)) +
                          "\n"));
        releaseKey_ = work + "/release-key.pem";
        ASSERT_TRUE(WriteFile(releaseKey_, signer_.publicPem()));
        // In place of "marlune --install-vdd": its arguments noted, the exit
        // code the test chose.
        installer_ = work + "/installer.sh";
        ASSERT_TRUE(WriteFile(installer_, "#!/bin/sh\necho \"$@\" > '" + Args() +
                                              "'\nexit $(cat '" + Code() + "')\n"));
        ASSERT_EQ(chmod(installer_.c_str(), 0755), 0);
        host_ = std::make_unique<ScriptProcess>(
            std::vector<std::string>{"/usr/bin/python3", MARLUNE_FAKE_HOST});
        hostPort_ = host_->ReadValue("port");
        ASSERT_FALSE(hostPort_.empty());
    }

    int Package(const std::string& args) {
        return system(
            ("/usr/bin/python3 '" + kDisplayTests + "/vdd_package.py' " + args + " >/dev/null 2>&1")
                .c_str());
    }
    std::string Temp() const { return State() + "/tmp"; }
    std::string Args() const { return State() + "/vdd/args"; }
    std::string Code() const { return State() + "/vdd/code"; }

    std::unique_ptr<ScriptProcess> StartPanel() {
        return std::make_unique<ScriptProcess>(
            std::vector<std::string>{MARLUNE_VDD_PANEL, "--panel", "--show-vdd-guide"},
            std::vector<std::string>{
                "MARLUNE_STATE_DIR=" + State(), "MARLUNE_RUNTIME_DIR=" + Runtime(),
                "MARLUNE_PANEL_PORT=" + hostPort_, "TMPDIR=" + Temp(),
                "VDD_TEST_UPDATE_BASE=" + origin_ + "/v2/", "VDD_TEST_RELEASE_KEY=" + releaseKey_,
                "VDD_TEST_CA=" + ca_.caCert, "VDD_TEST_INSTALLER=" + installer_});
    }

    // The status line as the dialog's holder has it, once it reads `want`.
    static std::string StatusLine(const std::string& holder, const std::string& want) {
        std::string line;
        for (int i = 0; i < 50; ++i) {
            line = RunTool({"xdotool", "getwindowname", holder});
            if (line == want)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return line;
    }

    static void ClickInstall(const std::string& dialog) {
        // Install's middle at 96 dpi: it is 104 x 32, 20 from the corner.
        RunTool({"xdotool", "mousemove", "--window", dialog, "300", "112", "click", "1"});
    }

    TestCa ca_;
    JwsSigner signer_;
    std::unique_ptr<ScriptProcess> server_, host_;
    std::string origin_, releaseKey_, installer_, hostPort_;
};

TEST_F(VddDialogProcessTest, InstallFollowsTheStagesToEachOutcome) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only as root does the installer run without pkexec's prompt";
    auto panel = StartPanel();
    const std::string dialog = FindWindow("Marlune.VddDialog", true, 15000);
    ASSERT_FALSE(dialog.empty()) << "--show-vdd-guide opens the dialog";
    const std::string holder = FindWindow("Marlune.VddDialog.Status", false, 1000);
    ASSERT_FALSE(holder.empty());
    EXPECT_EQ(RunTool({"xdotool", "getwindowname", holder}), "") << "no status line at first";
    const std::string text[] = {LocalizedText("en", kTextVddDownloading),
                                LocalizedText("en", kTextVddVerifying),
                                LocalizedText("en", kTextVddInstalling)};
    const std::string stages[] = {"downloading", "verifying", "installing"};
    struct Case {
        const char* what;
        const char* code;       // the elevated installer's exit code
        const char* lastReply;  // what the test answers at "installing"
        std::string result;
        bool box, dialogStays;
        bool keyboard;  // Tab to Cancel, Tab to Install, Enter
    } cases[] = {
        {"refused elevation", "0", "cancel", "Administrator approval was cancelled.", false, true,
         false},
        {"failure", "6", "go", "Virtual Display Driver installation failed (code 6).", true, true,
         false},
        {"success", "0", "go", "ok", false, false, true},
    };
    size_t seen = 0;  // requests of the installations before
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteFile(Code(), std::string(c.code) + "\n"));
        unlink(Args().c_str());
        if (c.keyboard) {
            RunTool({"xdotool", "windowfocus", "--sync", dialog});
            RunTool({"xdotool", "key", "Tab", "Tab", "Return"});
        } else {
            ClickInstall(dialog);
        }
        for (int s = 0; s < 3; ++s) {
            ASSERT_EQ(panel->ReadValue("stage", 20000), stages[s]) << c.what;
            EXPECT_EQ(StatusLine(holder, text[s]), text[s]) << c.what;
            if (s == 0) {
                // Busy: neither a close request nor Escape ends it.
                platform::PostMessage(std::stoul(dialog), platform::kWmClose, 0, 0);
                RunTool({"xdotool", "windowfocus", "--sync", dialog});
                RunTool({"xdotool", "key", "Escape"});
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                EXPECT_FALSE(FindWindow("Marlune.VddDialog", true, 0).empty()) << c.what;
            }
            panel->Send(s == 2 ? c.lastReply : "go");
        }
        EXPECT_EQ(panel->ReadValue("result", 20000), c.result) << c.what;
        const std::string stage = Temp() + "/MarluneVDD/stage-" + std::to_string(panel->pid());
        EXPECT_EQ(ReadFile(Args()), "--install-vdd " + stage + "/Driver 1 1920 1080\n") << c.what;
        // The driver's source is the signed release manifest's, read anew
        // for each installation.
        const std::vector<std::string> asked = VddReleaseRequests(origin_);
        EXPECT_EQ(
            std::vector<std::string>(asked.begin() + std::min(seen, asked.size()), asked.end()),
            (std::vector<std::string>{"/latest.json", "/files/pkg.zip"}))
            << c.what;
        seen = asked.size();
        if (c.box) {
            const std::string box = FindWindow("Marlune.Dialog", true, 5000);
            ASSERT_FALSE(box.empty()) << c.what << ": no warning";
            EXPECT_EQ(RunTool({"xdotool", "getwindowname", box}),
                      LocalizedText("en", kTextVddError));
            RunTool({"xdotool", "windowfocus", "--sync", box});
            RunTool({"xdotool", "key", "Return"});
        } else if (c.dialogStays) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            EXPECT_TRUE(FindWindow("Marlune.Dialog", true, 0).empty()) << c.what << ": a box";
        }
        if (c.dialogStays) {
            EXPECT_EQ(StatusLine(holder, ""), "") << c.what << ": the status line is cleared";
            EXPECT_FALSE(FindWindow("Marlune.VddDialog", true, 0).empty()) << c.what;
        } else {
            for (int i = 0; i < 50 && !FindWindow("Marlune.VddDialog", false, 0).empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_TRUE(FindWindow("Marlune.VddDialog", false, 0).empty()) << "closed on success";
            EXPECT_FALSE(FindWindow("Marlune.NativePanel", true, 0).empty()) << "the panel stays";
        }
    }
}

// In the light palette and then the dark one (the user's app theme), the
// idle dialog is drawn on its surface colour with the Install button's
// blue, and Cancel or Escape closes it while the panel stays.
TEST_F(VddDialogProcessTest, IdleDialogInBothPalettesClosesOnCancelAndEscape) {
    struct Case {
        const char* how;
        uint32_t lightTheme;
        const char* surface;
    } cases[] = {{"cancel", 1, "FFFFFF"}, {"escape", 0, "262629"}};
    for (const Case& c : cases) {
        ASSERT_EQ(platform::RegistryStore::ForUser(nullptr).SetDword(
                      "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                      "AppsUseLightTheme", c.lightTheme),
                  platform::kRegistryOk);
        auto panel = StartPanel();
        const std::string dialog = FindWindow("Marlune.VddDialog", true, 15000);
        ASSERT_FALSE(dialog.empty()) << c.how;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::string shot = State() + "/vdd-" + c.how + ".png";
        RunTool({"import", "-window", dialog, shot});
        auto pixel = [&](int x, int y) {
            return RunTool({"convert", shot, "-format",
                            "%[hex:u.p{" + std::to_string(x) + "," + std::to_string(y) + "}]",
                            "info:"});
        };
        EXPECT_EQ(pixel(10, 140), c.surface) << c.how;
        const std::string install = pixel(260, 100);
        ASSERT_EQ(install.size(), 6u) << c.how;
        EXPECT_GT(std::stoi(install.substr(4, 2), nullptr, 16),
                  std::stoi(install.substr(0, 2), nullptr, 16) + 0x80)
            << c.how << ": Install is blue, not " << install;
        if (std::string(c.how) == "cancel") {
            // Cancel sits 8 to the left of Install, 78 wide.
            RunTool({"xdotool", "mousemove", "--window", dialog, "201", "112", "click", "1"});
        } else {
            RunTool({"xdotool", "windowfocus", "--sync", dialog});
            RunTool({"xdotool", "key", "Escape"});
        }
        for (int i = 0; i < 50 && !FindWindow("Marlune.VddDialog", false, 0).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(FindWindow("Marlune.VddDialog", false, 0).empty()) << c.how;
        EXPECT_FALSE(FindWindow("Marlune.NativePanel", true, 0).empty()) << c.how;
        EXPECT_TRUE(panel->Alive()) << c.how;
    }
}

}  // namespace
}  // namespace marlune::testing_support
