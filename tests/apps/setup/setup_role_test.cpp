#include "apps/setup/setup_role.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "apps/setup/install_manifest.h"
#include "apps/setup/setup_command_line.h"
#include "platform/servicemanager/elevation.h"
#include "tests/apps/setup/install_root.h"

namespace marlune {
namespace {

namespace fs = std::filesystem;
using testing_support::InstallRoot;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::WriteFile;

TEST(SetupCommandLine, Switches) {
    struct Case {
        std::vector<std::string> args;
        std::function<void(const SetupOptions&)> check;
    } cases[] = {
        {{"--setup"},
         [](const SetupOptions& o) {
             EXPECT_FALSE(o.silent || o.uninstall || o.runInstall || o.runUninstall);
             EXPECT_FALSE(o.remoteUnlockChoice.has_value());
         }},
        {{"--setup", "/quiet"}, [](const SetupOptions& o) { EXPECT_TRUE(o.silent); }},
        {{"--setup", "/verysilent"}, [](const SetupOptions& o) { EXPECT_TRUE(o.silent); }},
        {{"--setup", "--uninstall", "/S"},
         [](const SetupOptions& o) { EXPECT_TRUE(o.silent && o.uninstall); }},
        {{"--setup", "--payload-dir", "/a", "--payload-dir", "/b"},
         [](const SetupOptions& o) { EXPECT_EQ(o.payloadFolder, "/a"); }},
        {{"--setup", "--parent-pid", "123x4"},
         [](const SetupOptions& o) { EXPECT_EQ(o.parentProcessId, 123u); }},
        {{"--setup", "--payload-dir"},  // a value switch at the end is ignored
         [](const SetupOptions& o) { EXPECT_EQ(o.payloadFolder, ""); }},
        {{"--setup", "--remote-unlock", "--no-remote-unlock"},
         [](const SetupOptions& o) { EXPECT_EQ(o.remoteUnlockChoice, false); }},
        {{"--setup", "--lang", "it"}, [](const SetupOptions& o) { EXPECT_EQ(o.language, "it"); }},
        {{"--setup", "--lang", "xx"}, [](const SetupOptions& o) { EXPECT_EQ(o.language, "en"); }},
        {{"--setup", "--run-install", "/srv/M"},
         [](const SetupOptions& o) {
             EXPECT_TRUE(o.runInstall);
             EXPECT_EQ(o.runFolder, "/srv/M");
             EXPECT_TRUE(o.runRemoteUnlock);
             EXPECT_FALSE(o.runDesktopShortcut);
         }},
        {{"--setup", "--run-install", "/srv/M", "0", "1"},
         [](const SetupOptions& o) {
             EXPECT_FALSE(o.runRemoteUnlock);
             EXPECT_TRUE(o.runDesktopShortcut);
         }},
        {{"--setup", "--run-uninstall", "--open-panel", "--bogus"},
         [](const SetupOptions& o) { EXPECT_TRUE(o.runUninstall && o.openPanel); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        c.check(ParseSetupCommandLine(c.args));
    }
}

TEST(SetupCommandLine, QuoteCommandLineArgument) {
    struct Case {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"with space", "\"with space\""},
        {"C:\\dir\\", "\"C:\\dir\\\\\""},  // a trailing backslash must not escape the quote
        {"a\\b", "\"a\\b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"x\\\"y", "\"x\\\\\\\"y\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuoteCommandLineArgument(c.text), c.quoted) << c.text;
    }
}

class RecordingElevator final : public platform::Elevator {
  public:
    bool RunElevatedAndWait(const std::string& program, const std::vector<std::string>& args,
                            uint32_t timeoutMs, uint32_t* exitCode) override {
        program_ = program;
        args_ = args;
        timeoutMs_ = timeoutMs;
        *exitCode = 7;
        return true;
    }
    std::string program_;
    std::vector<std::string> args_;
    uint32_t timeoutMs_ = 0;
};

TEST(SetupRole, SilentRunWithoutRootAsksForAnElevatedCopy) {
    InstallRoot root;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> child;  // after the parent pid
    } cases[] = {
        {{"--setup", "/quiet", "--lang", "it"}, {"/VERYSILENT"}},
        {{"--setup", "--uninstall", "/S", "--open-panel", "--remote-unlock"},
         {"--uninstall", "/VERYSILENT"}},
        {{"--setup", "--silent", "--payload-dir", "/p q\\", "--open-panel", "--no-remote-unlock"},
         {"--payload-dir", "/p q\\", "/VERYSILENT", "--open-panel", "--no-remote-unlock"}},
    };
    for (const Case& c : cases) {
        auto elevator = std::make_shared<RecordingElevator>();
        platform::SetElevator(elevator);
        EXPECT_EQ(RunSetup(c.args, false, [](const SetupOptions&) { return 99; }), 7);
        std::vector<std::string> expected{"--setup", "--parent-pid", std::to_string(getpid())};
        expected.insert(expected.end(), c.child.begin(), c.child.end());
        EXPECT_EQ(elevator->args_, expected);
        EXPECT_EQ(elevator->program_, fs::read_symlink("/proc/self/exe").string());
        EXPECT_EQ(elevator->timeoutMs_, kElevatedSetupWaitMs);
    }
    platform::SetElevator(nullptr);
}

TEST(SetupRole, InstallServiceWithoutRootIsRefused) {
    InstallRoot root;
    EXPECT_EQ(RunInstallService("--install-service --ui-pid 42", false, [] { return 0; }),
              kInstallServiceNotElevated);
}

// The real program, run with the machine moved below a temporary root.
class SetupProcessTest : public ::testing::Test {
  protected:
    int Run(const std::string& exe, const std::string& args) {
        const std::string out = RunCommand("MARLUNE_INSTALL_ROOT='" + root_.path() + "' '" + exe +
                                           "' " + args + " >/dev/null 2>&1; echo $?");
        return std::atoi(out.c_str());
    }
    bool StagingLeft() const {
        for (const auto& e : fs::directory_iterator(root_ / "tmp")) {
            if (e.path().filename().string().rfind("Marlune-elev-", 0) == 0) {
                return true;
            }
        }
        return false;
    }
    InstallRoot root_;
    std::string target_ = root_ / "opt/Marlune";
};

TEST_F(SetupProcessTest, UninstallFromTheInstalledProgramRemovesItselfAfterExit) {
    const std::string payload = root_ / "payload";
    fs::create_directories(payload + "/Web/icons");
    fs::copy_file(MARLUNE_EXE, payload + "/marlune");
    WriteFile(payload + "/LICENSE", "l");
    WriteFile(payload + "/Web/icons/a.png", "a");
    ASSERT_EQ(Run(MARLUNE_EXE,
                  "--setup --payload-dir '" + payload + "' --run-install '" + target_ + "' 0 1"),
              0);
    ASSERT_TRUE(fs::exists(target_ + "/Web/icons/a.png"));
    ASSERT_EQ(ReadInstallManifest(target_ + "/" + kInstallManifestName).back(),
              kInstallManifestName);
    ASSERT_TRUE(fs::exists(root_ / "home/Desktop/marlune.desktop"));

    EXPECT_EQ(Run(target_ + "/marlune", "--setup --run-uninstall"), 0);
    EXPECT_FALSE(fs::exists(target_ + "/LICENSE"));
    EXPECT_FALSE(fs::exists(target_ + "/Web"));
    EXPECT_FALSE(fs::exists(target_ + "/" + kInstallManifestName));
    EXPECT_FALSE(fs::exists(root_ / "home/Desktop/marlune.desktop"));
    // The running program stayed for its process; the script removes it and
    // the folder once that has gone.
    for (int i = 0; i < 100 && fs::exists(target_); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(fs::exists(target_));
}

TEST_F(SetupProcessTest, InstallServiceFromAPortableCopyLogsAFailedInstall) {
    // The installed copy's service tool finds no service manager under the
    // install root (code 1), so the staged install fails after copying; the
    // staging folder goes all the same.
    EXPECT_EQ(Run(MARLUNE_EXE, "--install-service --ui-pid 1"), kInstallServiceStagingFailed);
    EXPECT_FALSE(StagingLeft());
    EXPECT_TRUE(fs::exists(target_ + "/marlune"));
    EXPECT_EQ(ReadFile(root_ / "var/lib/marlune/Marlune/install-service.log"),
              "Marlune: installazione come servizio non riuscita: Could not install or start the "
              "Remote Unlock service (code 1).\n");
}

TEST_F(SetupProcessTest, InstallServiceLogIsNeverWrittenThroughALink) {
    fs::create_directories(root_ / "var/lib/marlune/Marlune");
    WriteFile(root_ / "victim", "untouched");
    fs::create_symlink(root_ / "victim", root_ / "var/lib/marlune/Marlune/install-service.log");
    EXPECT_EQ(Run(MARLUNE_EXE, "--install-service"), kInstallServiceStagingFailed);
    EXPECT_EQ(ReadFile(root_ / "victim"), "untouched");
}

}  // namespace
}  // namespace marlune
