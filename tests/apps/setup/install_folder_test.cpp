#include "apps/setup/install_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "apps/setup/install_manifest.h"
#include "core/prefs/preferences.h"
#include "platform/registry/registry_store.h"
#include "tests/apps/setup/install_root.h"

namespace marlune {
namespace {

namespace fs = std::filesystem;
using testing_support::InstallRoot;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Makes the files and folders of a listing below dir ("name/" is a folder).
void Populate(const std::string& dir, std::initializer_list<const char*> names) {
    fs::create_directories(dir);
    for (std::string n : names) {
        if (!n.empty() && n.back() == '/') {
            fs::create_directories(dir + "/" + n);
        } else {
            fs::create_directories(fs::path(dir + "/" + n).parent_path());
            WriteFile(dir + "/" + n, "x");
        }
    }
}

TEST(InstallFolder, DefaultFolderPrefersTheMachinesLocation) {
    InstallRoot root;
    EXPECT_EQ(DefaultInstallFolder(), root / "opt/Marlune");
    platform::RegistryStore::ForUser(nullptr).SetString(kProductKey, kInstallLocationValue,
                                                        root / "user-choice");
    // Root reads the machine's value alone: a user's value steers nothing.
    EXPECT_EQ(DefaultInstallFolder(), root / "opt/Marlune");
    platform::RegistryStore::Machine().SetString(kProductKey, kInstallLocationValue,
                                                 root / "srv/Marlune");
    EXPECT_EQ(DefaultInstallFolder(), root / "srv/Marlune");
}

TEST(InstallFolder, LooksLikeAnInstallation) {
    struct Case {
        std::initializer_list<const char*> names;
        bool installation;
    } cases[] = {
        {{"marlune", "LICENSE", "Web/", "install-manifest.txt"}, true},
        {{"MARLUNE"}, true},  // known names in any case
        {{"sessione/"}, true},
        {{"updates/", "NOTICE.md"}, true},
        {{"LICENSE"}, false},                    // nothing marks an install
        {{"marlune.12.old"}, false},             // a leftover copy alone
        {{"marlune.12.old", "marlune"}, true},   // with the executable
        {{"marlune.1x.old", "marlune"}, false},  // not the copy pattern
        {{"marlune..old", "marlune"}, false},    // no digits
        {{"marlune", "notes.txt"}, false},       // an unknown file
        {{"marlune", "Web"}, false},             // "Web" as a file
        {{"LICENSE/", "marlune"}, false},        // a file name as a folder
        {{}, false},
    };
    for (const Case& c : cases) {
        InstallRoot root;
        Populate(root / "d", c.names);
        std::string listed;
        for (const char* n : c.names)
            listed += std::string(n) + " ";
        EXPECT_EQ(LooksLikeInstallFolder(root / "d"), c.installation) << listed;
    }
    InstallRoot root;
    Populate(root / "d", {"marlune"});
    fs::create_directory_symlink(root / "elsewhere", root / "d/Web");
    EXPECT_FALSE(LooksLikeInstallFolder(root / "d"));  // a link is never part of one
    EXPECT_FALSE(LooksLikeInstallFolder(root / "missing"));
}

TEST(InstallFolder, Validation) {
    InstallRoot root;
    Populate(root / "empty", {});
    Populate(root / "installed", {"marlune", "Web/index.html"});
    Populate(root / "busy", {"photo.jpg"});
    Populate(root / "registered", {"photo.jpg"});
    WriteFile(root / "file", "x");
    fs::create_directory_symlink(root / "installed", root / "link");
    platform::RegistryStore::Machine().SetString(kProductKey, kInstallLocationValue,
                                                 root / "registered/");
    const std::string notAbsolute = "Please choose a valid absolute install folder.";
    const std::string driveRoot = "Cannot install directly into a drive root.";
    const std::string notFolder = "Selected path is not a folder.";
    const std::string notEmpty =
        "Selected folder is not empty. Choose an empty folder or the existing Marlune folder.";
    struct Case {
        std::string path;
        std::string error;  // empty: accepted
    } cases[] = {
        {"", notAbsolute},
        {"opt/Marlune", notAbsolute},
        {"C:\\Program Files\\Marlune", notAbsolute},  // not a path on this system
        {"/", driveRoot},
        {"//", driveRoot},
        {"/opt/..", driveRoot},
        {root / "new/Marlune", ""},  // the engine creates it
        {root / "file", notFolder},
        {root / "empty", ""},
        {root / "empty/", ""},
        {root / "installed", ""},
        {root / "installed/Web/..", ""},
        {root / "installed/..", notEmpty},  // judged after normalising
        {root / "busy", notEmpty},
        {root / "registered", ""},  // the trailing separator of the value does not matter
        {root / "link", notEmpty},  // a link to an installation is not one
    };
    for (const Case& c : cases) {
        const platform::Result<void> valid = ValidateInstallFolder(c.path);
        EXPECT_EQ(valid.ok(), c.error.empty()) << c.path;
        EXPECT_EQ(valid.error(), c.error) << c.path;
    }
}

TEST(InstallFolder, NamesAndRelativePaths) {
    EXPECT_TRUE(NamesEqualNoCase("Marlune", "mARLUNE"));
    EXPECT_FALSE(NamesEqualNoCase("Marlune", "Marlune "));
    struct Case {
        const char* text;
        bool safe;
    } cases[] = {
        {"marlune", true},     {"Web/app.js", true}, {"Web\\app.js", true},  {"Web//app.js", true},
        {"a..b", true},        {"", false},          {"/etc/passwd", false}, {"\\x", false},
        {"C:x", false},        {"../x", false},      {"Web/../../x", false}, {"./x", false},
        {"Web\\..\\x", false}, {"Web/.", false},     {"..", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSafeRelativePath(c.text), c.safe) << c.text;
    }
}

TEST(InstallManifest, SizeLimits) {
    InstallRoot root;
    const std::string path = root / kInstallManifestName;
    struct Case {
        size_t size;
        bool read;
    } cases[] = {{0, false},
                 {1, true},
                 {kMaxInstallManifestBytes, true},
                 {kMaxInstallManifestBytes + 1, false}};
    for (const Case& c : cases) {
        std::string text(c.size, 'a');
        if (c.size > 1) {
            text[c.size / 2] = '\n';
        }
        ASSERT_TRUE(WriteFile(path, text));
        EXPECT_EQ(!ReadInstallManifest(path).empty(), c.read) << c.size;
    }
    EXPECT_TRUE(ReadInstallManifest(root / "missing").empty());
}

TEST(InstallManifest, RoundTripAndLineEndings) {
    InstallRoot root;
    const std::string path = root / kInstallManifestName;
    WriteInstallManifest(path, {"marlune", "Web/app.js", kInstallManifestName});
    EXPECT_EQ(ReadFile(path), "marlune\nWeb/app.js\ninstall-manifest.txt\n");
    WriteFile(path, "a\r\n\r\nb\n\nc");
    EXPECT_EQ(ReadInstallManifest(path), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(InstallManifest, PruneDeletesOnlyBelowTheRoot) {
    InstallRoot root;
    const std::string dir = root / "opt/Marlune";
    Populate(dir, {"marlune", "old.txt", "Web/app.js", "Web/icons/a.png", "Web/icons/b.png",
                   "deep/er/x"});
    WriteFile(root / "opt/x", "sentinel");
    WriteFile(root / "outside", "sentinel");
    fs::create_directory_symlink(root.path(), dir + "/escape");
    PruneEntries(
        dir,
        {"old.txt", "Web/icons/a.png", "Web\\icons\\b.png", "deep/er/x", "../x", root / "outside",
         "./marlune", "Web/../marlune", "escape/outside", "missing/file"},
        KeepEntriesListedIn({"marlune", "Web/app.js"}));
    EXPECT_TRUE(fs::exists(dir + "/marlune"));
    EXPECT_FALSE(fs::exists(dir + "/old.txt"));
    EXPECT_FALSE(fs::exists(dir + "/Web/icons"));  // emptied, so removed
    EXPECT_TRUE(fs::exists(dir + "/Web/app.js"));  // "Web" still holds a file
    EXPECT_FALSE(fs::exists(dir + "/deep"));       // both emptied levels go
    EXPECT_EQ(ReadFile(root / "opt/x"), "sentinel");
    EXPECT_EQ(ReadFile(root / "outside"), "sentinel");
    EXPECT_TRUE(fs::exists(dir));

    PruneEntries(dir, {"marlune", "Web/app.js"}, KeepEntriesListedIn({"marlune"}));
    EXPECT_FALSE(fs::exists(dir + "/Web"));
    EXPECT_TRUE(fs::exists(dir));  // the root is never removed
}

}  // namespace
}  // namespace marlune
