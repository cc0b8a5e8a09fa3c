#include "clipboard/paths/clipboard_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <regex>

#include "clipboard/paths/temp_folder.h"
#include "core/sessionuser/session_user.h"
#include "core/text/path.h"
#include "tests/testing/result_assertions.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_machine.h"

namespace marlune {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(ClipboardPaths, PercentDecoding) {
    struct Case {
        const char* in;
        std::optional<std::string> strict;
        std::string lenient;
    } cases[] = {
        {"%41%4", std::nullopt, "A%4"},
        {"a%20b+c", "a b+c", "a b+c"},
        {"%zz", std::nullopt, "%zz"},
        {"%", std::nullopt, "%"},
        {"100%", std::nullopt, "100%"},
        {"%2f%2F", "//", "//"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(percent_decode(c.in), c.strict) << c.in;
        EXPECT_EQ(percent_decode_lenient(c.in), c.lenient) << c.in;
    }
}

TEST(ClipboardPaths, TransferIds) {
    EXPECT_TRUE(is_valid_transfer_id("abc-DEF_123"));
    EXPECT_TRUE(is_valid_transfer_id(std::string(48, 'a')));
    EXPECT_FALSE(is_valid_transfer_id(std::string(49, 'a')));
    EXPECT_FALSE(is_valid_transfer_id(""));
    EXPECT_FALSE(is_valid_transfer_id("a/b"));
    EXPECT_FALSE(is_valid_transfer_id("a.b"));
    const std::string id = new_transfer_id();
    EXPECT_TRUE(std::regex_match(
        id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << id;
    EXPECT_NE(id, new_transfer_id());
}

TEST(ClipboardPaths, ReservedNames) {
    for (const char* name :
         {"con.txt", "CON .txt", "lpt9", "com1.tar.gz", "nul", "Aux.", "prn  "}) {
        EXPECT_TRUE(IsReservedDeviceName(name)) << name;
    }
    for (const char* name : {"com0", "console", "lpt10", "connect.txt", "x", ""}) {
        EXPECT_FALSE(IsReservedDeviceName(name)) << name;
    }
}

TEST(ClipboardPaths, RelativePaths) {
    using V = std::vector<std::string>;
    struct Case {
        std::string in;
        bool decode;
        std::optional<V> out;
    } cases[] = {
        {"a/b\\c", false, V{"a", "b", "c"}},
        {"Photos/a.jpg", false, V{"Photos", "a.jpg"}},
        {"a%2Fb", true, V{"a", "b"}},
        {"a%2Fb", false, std::nullopt},  // "%" is fine, but not decoded: one component
        {"a//b", false, std::nullopt},
        {"/a", false, std::nullopt},
        {"a/", false, std::nullopt},
        {"a/./b", false, std::nullopt},
        {"../x", false, std::nullopt},
        {"a/../../x", false, std::nullopt},
        {"%2E%2E/x", true, std::nullopt},
        {"C:x", false, std::nullopt},
        {"a\tb", false, std::nullopt},
        {"a/con/b", false, std::nullopt},
        {"file.txt:stream", false, std::nullopt},
        {"a /b", false, std::nullopt},
        {"", false, std::nullopt},
        {"%", true, std::nullopt},
        {"%00", true, std::nullopt},
        {std::string(241, 'x'), false, std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = parse_relative_path(c.in, c.decode);
        if (c.in == "a%2Fb" && !c.decode) {
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, V{"a%2Fb"});
            continue;
        }
        EXPECT_EQ(got, c.out) << c.in;
    }
    std::string deep;
    for (int i = 0; i < 32; ++i) {
        deep += (i ? "/" : "") + std::string("d");
    }
    EXPECT_TRUE(parse_relative_path(deep, false));
    EXPECT_FALSE(parse_relative_path(deep + "/d", false));  // 33 components
    EXPECT_EQ(join_relative_path({"a", "b", "c"}), "a/b/c");
}

TEST(ClipboardPaths, SanitizedNames) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"..\\..\\x.txt", "x.txt"},   {"../../evil.txt", "evil.txt"}, {"nul.txt", "_nul.txt"},
        {"a<b>c?.txt", "a_b_c_.txt"}, {"  name.txt. ", "name.txt"},   {"%2e%2e%2fx", "x"},
        {"tab\there", "tab_here"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
    }
    for (const char* empty : {" .. ", "", ".", "dir/"}) {
        EXPECT_TRUE(std::regex_match(sanitize_file_name(empty), std::regex("file-[0-9]+")))
            << empty;
    }
}

TEST(ClipboardPaths, StemsAndExtensions) {
    struct Case {
        const char* path;
        const char* stem;
        const char* ext;
    } cases[] = {{"a.txt", "a", ".txt"}, {"dir/a.tar.gz", "a.tar", ".gz"},
                 {".env", ".env", ""},   {"noext", "noext", ""},
                 {"..", "..", ""},       {"a.", "a", "."}};
    for (const Case& c : cases) {
        EXPECT_EQ(file_stem(c.path), c.stem) << c.path;
        EXPECT_EQ(file_extension(c.path), c.ext) << c.path;
    }
}

TEST(ClipboardPaths, UniqueFilesAreNumbered) {
    TempDir t;
    std::vector<std::string> names;
    for (const char* n : {"a.txt", "a.txt", "a.txt", ".env", ".env"}) {
        platform::Result<CreatedFile> f = create_unique_file(t.path(), n);
        ASSERT_TRUE(testing_support::Succeeded(f));
        EXPECT_TRUE(f.value().file.Valid());
        names.push_back(fs::path(f.value().path).filename().string());
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"a.txt", "a (1).txt", "a (2).txt", ".env", ".env (1)"}));

    // An existing link is never written through.
    fs::create_symlink(t / "elsewhere", t / "l.txt");
    platform::Result<CreatedFile> f = create_unique_file(t.path(), "l.txt");
    ASSERT_TRUE(testing_support::Succeeded(f));
    EXPECT_EQ(f.value().path, t / "l (1).txt");
    EXPECT_FALSE(fs::exists(t / "elsewhere"));

    EXPECT_TRUE(testing_support::FailedWith(create_unique_file(t / "missing", "x"),
                                            kCreateFileFailedMessage));
}

TEST(ClipboardPaths, LinksAndMissingFolders) {
    TempDir t;
    fs::create_directory(t / "d");
    fs::create_directory_symlink(t / "d", t / "link");
    EXPECT_FALSE(folder_missing_or_link(t / "d/"));
    EXPECT_TRUE(folder_missing_or_link(t / "link"));
    EXPECT_TRUE(folder_missing_or_link(t / "missing"));
    EXPECT_FALSE(folder_missing_or_link("/"));
    EXPECT_FALSE(folder_missing_or_link(""));
    EXPECT_TRUE(is_name_surrogate_link(t / "link"));
    EXPECT_TRUE(is_name_surrogate_link(t / "missing"));
    EXPECT_FALSE(is_name_surrogate_link(t / "d"));
}

void Age(const std::string& path, int hours) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= hours * 3600;
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(ClipboardTempFolder, OldEntriesAreRemovedAsTheUser) {
    TempDir root;
    auto machine = testing_support::UseTestMachine(root.path(), 3, 3);
    const platform::Result<std::string> temp = clipboard_temp_folder();
    ASSERT_TRUE(temp) << temp.error();
    const std::string folder = temp.value();
    if (geteuid() == 0 && machine.user) {
        EXPECT_EQ(folder,
                  platform::KnownFolderPath(platform::KnownFolder::LocalAppData, &*machine.user) +
                      "/Temp/MarluneClipboard");
    }
    fs::create_directories(folder + "/old-dir/inner");
    ASSERT_TRUE(WriteFile(folder + "/old-dir/inner/f", "x"));
    ASSERT_TRUE(WriteFile(folder + "/old.txt", "x"));
    ASSERT_TRUE(WriteFile(folder + "/new.txt", "x"));
    fs::create_directories(root / "outside");
    ASSERT_TRUE(WriteFile(root / "outside/keep", "x"));
    fs::create_directory_symlink(root / "outside", folder + "/old-link");
    if (geteuid() == 0 && machine.user) {
        chmod(root.path().c_str(), 0755);
        for (auto& e : fs::recursive_directory_iterator(root.path())) {
            lchown(e.path().c_str(), machine.user->uid, machine.user->gid);
        }
    }
    Age(folder + "/old-dir", 25);
    Age(folder + "/old.txt", 25);
    Age(folder + "/new.txt", 23);
    Age(folder + "/old-link", 25);

    cleanup_clipboard_temp();
    EXPECT_FALSE(fs::exists(folder + "/old-dir"));
    EXPECT_FALSE(fs::exists(folder + "/old.txt"));
    EXPECT_TRUE(fs::exists(folder + "/new.txt"));
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder + "/old-link")));
    EXPECT_TRUE(fs::exists(root / "outside/keep"));
    testing_support::LeaveTestMachine();
}

TEST(ClipboardTempFolder, AFolderThatIsALinkIsLeftAlone) {
    TempDir root;
    auto machine = testing_support::UseTestMachine(root.path(), 3, 3);
    const platform::Result<std::string> temp = clipboard_temp_folder();
    ASSERT_TRUE(temp) << temp.error();
    const std::string folder = temp.value();
    fs::create_directories(root / "target");
    ASSERT_TRUE(WriteFile(root / "target/old", "x"));
    Age(root / "target/old", 48);
    fs::create_directories(fs::path(folder).parent_path());
    fs::create_directory_symlink(root / "target", folder);
    cleanup_clipboard_temp();
    EXPECT_TRUE(fs::exists(root / "target/old"));
    testing_support::LeaveTestMachine();
}

}  // namespace
}  // namespace marlune
