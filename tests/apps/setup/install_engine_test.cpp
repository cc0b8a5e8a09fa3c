#include "apps/setup/install_engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "apps/setup/install_folder.h"
#include "apps/setup/install_hooks.h"
#include "apps/setup/install_manifest.h"
#include "apps/setup/machine_path.h"
#include "apps/setup/setup_context.h"
#include "core/prefs/preferences.h"
#include "platform/registry/registry_store.h"
#include "tests/apps/setup/install_root.h"
#include "tests/testing/result_assertions.h"

namespace marlune {
namespace {

namespace fs = std::filesystem;
using testing_support::InstallRoot;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::WriteFile;

std::string Store(const char* key, const char* name) {
    std::string value;
    platform::RegistryStore::Machine().GetString(key, name, value);
    return value;
}

// A redirected machine with a payload folder and hooks that record what the
// engine asked of the firewall and the services.
class InstallEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MakePayload({"marlune", "LICENSE", "Web/index.html", "Web/icons/a.png"});
        CurrentSetupContext() = SetupContext{payload_, 0, "1.2.3"};
        InstallHooks hooks = SystemInstallHooks();
        hooks.sleepMs = [this](uint32_t ms) { slept_ += ms; };
        hooks.stopService = [this](const std::string& name) { stopped_ += name + ";"; };
        hooks.ensureFirewall = [this](const std::string& exe) { firewall_ = exe; };
        hooks.removeFirewall = [this] { firewall_ = "removed"; };
        SetInstallHooks(hooks);
    }
    void TearDown() override {
        SetInstallHooks(SystemInstallHooks());
        CurrentSetupContext() = SetupContext{};
    }

    void MakePayload(std::initializer_list<const char*> files) {
        fs::remove_all(payload_);
        for (std::string f : files) {
            fs::create_directories(fs::path(payload_ + "/" + f).parent_path());
            const bool program = fs::path(f).filename() == "marlune";
            WriteFile(payload_ + "/" + f, program ? "#!/bin/sh\nexit 0\n" : f);
            if (program) {
                fs::permissions(payload_ + "/" + f, fs::perms(0755));
            }
        }
    }

    std::string Target() const { return root_ / "opt/Marlune"; }

    platform::Result<void> Install(bool desktop = false) {
        return InstallProduct(Target(), false, desktop);
    }

    InstallRoot root_;
    std::string payload_ = root_ / "payload";
    uint32_t slept_ = 0;
    std::string stopped_;
    std::string firewall_;
};

TEST_F(InstallEngineTest, InstallPutsExactlyThePayloadAndRegistersIt) {
    ASSERT_TRUE(testing_support::Succeeded(Install(true)));
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(Target())) {
        if (!e.is_directory()) {
            files.push_back(fs::relative(e.path(), Target()).string());
        }
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"LICENSE", "Web/icons/a.png", "Web/index.html",
                                               "install-manifest.txt", "marlune"}));
    const std::vector<std::string> manifest =
        ReadInstallManifest(Target() + "/" + kInstallManifestName);
    ASSERT_EQ(manifest.size(), 5u);
    EXPECT_EQ(manifest.back(), kInstallManifestName);
    // Walk order: a folder's entries before those of its sub-folders.
    auto at = [&](const char* f) { return std::find(manifest.begin(), manifest.end(), f); };
    EXPECT_LT(at("Web/index.html"), at("Web/icons/a.png"));

    struct stat st;
    ASSERT_EQ(stat(Target().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(stat((Target() + "/marlune").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(stat((Target() + "/LICENSE").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    const std::string exe = Target() + "/marlune";
    EXPECT_EQ(Store(kProductKey, kInstallLocationValue), Target());
    EXPECT_EQ(Store(kProductKey, "Version"), "1.2.3");
    EXPECT_EQ(Store(kUninstallKey, "DisplayName"), "Marlune");
    EXPECT_EQ(Store(kUninstallKey, "DisplayIcon"), exe);
    EXPECT_EQ(Store(kUninstallKey, "UninstallString"), "\"" + exe + "\" --setup --uninstall");
    EXPECT_EQ(Store(kUninstallKey, "QuietUninstallString"),
              "\"" + exe + "\" --setup --uninstall /VERYSILENT");
    uint32_t noModify = 0;
    EXPECT_EQ(platform::RegistryStore::Machine().GetDword(kUninstallKey, "NoModify", noModify), 0);
    EXPECT_EQ(noModify, 1u);
    EXPECT_EQ(Store(kMachineEnvironmentKey, kMachinePathValue), Target());
    EXPECT_EQ(fs::read_symlink(root_ / "usr/local/bin/marlune"), exe);
    EXPECT_EQ(firewall_, exe);
    EXPECT_EQ(stopped_, "Marlune;MarluneSession;");

    for (const std::string& entry : {root_ / "usr/share/applications/marlune.desktop",
                                     root_ / "home/Desktop/marlune.desktop"}) {
        ASSERT_TRUE(fs::exists(entry)) << entry;
        EXPECT_NE(ReadFile(entry).find("Exec=\"" + exe + "\""), std::string::npos);
        EXPECT_EQ(RunCommand("desktop-file-validate '" + entry + "' 2>&1; echo rc=$?"), "rc=0\n");
    }
}

TEST_F(InstallEngineTest, ReinstallPrunesWhatThePayloadNoLongerHas) {
    ASSERT_TRUE(testing_support::Succeeded(Install()));
    // A planted entry that points out of the install folder.
    WriteFile(root_ / "opt/x", "sentinel");
    std::string manifest = ReadFile(Target() + "/" + kInstallManifestName);
    WriteFile(Target() + "/" + kInstallManifestName, "../x\n" + manifest);
    MakePayload({"marlune", "LICENSE", "Web/index.html"});
    ASSERT_TRUE(testing_support::Succeeded(Install()));
    EXPECT_FALSE(fs::exists(Target() + "/Web/icons"));
    EXPECT_TRUE(fs::exists(Target() + "/Web/index.html"));
    EXPECT_EQ(ReadFile(root_ / "opt/x"), "sentinel");
    // Installed twice, listed once.
    EXPECT_EQ(Store(kMachineEnvironmentKey, kMachinePathValue), Target());
    EXPECT_EQ(ReadInstallManifest(Target() + "/" + kInstallManifestName).size(), 4u);
}

TEST_F(InstallEngineTest, LinkInThePayloadStopsBeforeAnyRegistration) {
    fs::create_symlink("/etc/passwd", payload_ + "/Web/icons/evil");
    EXPECT_TRUE(testing_support::FailedWith(
        Install(), "Refusing to copy symlink/reparse point from payload."));
    EXPECT_FALSE(fs::exists(Target() + "/" + kInstallManifestName));
    EXPECT_FALSE(fs::exists(root_ / "var/lib/marlune/registry/machine.reg"));
    EXPECT_FALSE(fs::exists(root_ / "usr/share/applications/marlune.desktop"));
    EXPECT_TRUE(firewall_.empty());
}

TEST_F(InstallEngineTest, LockedFileIsTriedTwelveTimes) {
    std::atomic<int> tries{0};
    InstallHooks hooks = CurrentInstallHooks();
    hooks.copyFile = [&](const std::string& from, const std::string& to) {
        if (from.find("index.html") != std::string::npos) {
            ++tries;
            return false;
        }
        return CopyFileReplacing(from, to);
    };
    SetInstallHooks(hooks);
    EXPECT_TRUE(
        testing_support::FailedWith(Install(), "Could not copy Web/index.html (file in use)."));
    EXPECT_EQ(tries.load(), 12);
    EXPECT_EQ(slept_, 12u * 250u + 250u);  // the retries and the settle after stopping
    EXPECT_FALSE(fs::exists(Target() + "/" + kInstallManifestName));
}

TEST_F(InstallEngineTest, PayloadProblems) {
    struct Case {
        std::function<void(const std::string& payload)> prepare;
        std::string error;
    } cases[] = {
        {[](const std::string& p) { fs::remove(p + "/marlune"); },
         "Installer payload directory does not contain Tovermalca.exe."},
        {[this](const std::string& p) {
             fs::rename(p, root_ / "real");
             fs::create_directory_symlink(root_ / "real", p);
         },
         "Refusing to install from a symlinked staging directory."},
    };
    for (const Case& c : cases) {
        MakePayload({"marlune", "LICENSE"});
        fs::remove_all(root_ / "real");
        c.prepare(payload_);
        EXPECT_TRUE(testing_support::FailedWith(Install(), c.error));
    }
    // A payload whose sub-folder "Marlune" holds the program installs that.
    fs::remove(payload_);
    MakePayload({"Marlune/marlune", "Marlune/LICENSE", "other.txt"});
    ASSERT_TRUE(testing_support::Succeeded(Install()));
    EXPECT_TRUE(fs::exists(Target() + "/LICENSE"));
    EXPECT_FALSE(fs::exists(Target() + "/other.txt"));
}

TEST_F(InstallEngineTest, UninstallRemovesEverythingItInstalled) {
    ASSERT_TRUE(testing_support::Succeeded(Install(true)));
    WriteFile(Target() + "/user-notes.txt", "kept");
    UninstallProduct();
    EXPECT_FALSE(fs::exists(Target() + "/LICENSE"));
    EXPECT_FALSE(fs::exists(Target() + "/Web"));
    EXPECT_FALSE(fs::exists(Target() + "/" + kInstallManifestName));
    EXPECT_TRUE(fs::exists(Target() + "/user-notes.txt"));
    EXPECT_FALSE(fs::exists(root_ / "usr/share/applications/marlune.desktop"));
    EXPECT_FALSE(fs::exists(root_ / "home/Desktop/marlune.desktop"));
    EXPECT_FALSE(fs::is_symlink(root_ / "usr/local/bin/marlune"));
    EXPECT_EQ(Store(kUninstallKey, "DisplayName"), "");
    EXPECT_EQ(Store(kProductKey, kInstallLocationValue), "");
    EXPECT_EQ(Store(kMachineEnvironmentKey, kMachinePathValue), "");
    EXPECT_EQ(firewall_, "removed");
}

TEST(MachinePath, AddAndRemoveRules) {
    struct Case {
        const char* value;
        bool add;
        std::optional<std::string> result;  // nothing: not rewritten
    } cases[] = {
        {"", true, "/opt/Marlune"},
        {"/usr/bin", true, "/usr/bin;/opt/Marlune"},
        {"/usr/bin;/opt/Marlune", true, std::nullopt},
        {"/a;;/b", true, "/a;/b;/opt/Marlune"},  // empty segments go on a rewrite
        {"/a;;/b", false, std::nullopt},
        {"/opt/Marlune;/a;/opt/Marlune", false, "/a"},
        {"/opt/marlune;/a", false, std::nullopt},  // names differ by case here
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChangePathValue(c.value, "/opt/Marlune", c.add), c.result) << c.value;
    }
    EXPECT_EQ(ChangePathValue(std::string("/a;/opt/Marlune\0\0", 17), "/opt/Marlune", false), "/a");
}

}  // namespace
}  // namespace marlune
