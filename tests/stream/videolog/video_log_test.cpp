#include "stream/videolog/video_log.h"

#include "platform/folders/known_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace marlune {
namespace {

namespace fs = std::filesystem;

class VideoLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/videolog-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override { fs::remove_all(root_); }

    VideoLog MakeLog() {
        return VideoLog(root_, [this] { return now_; });
    }
    void Advance(int seconds) { now_ += std::chrono::seconds(seconds); }

    std::vector<std::string> Lines() {
        std::ifstream in(root_ + "/Marlune/video.log");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    static std::string Message(const std::string& line) {
        return line.size() > 20 ? line.substr(20) : std::string();
    }

    std::string root_;
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

TEST_F(VideoLogTest, LineHasLocalTimePrefixAndMessageBytes) {
    auto log = MakeLog();
    log.Write("Capture: dxgi \xC3\xA8 pronto");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d .*)")))
        << lines[0];
    EXPECT_EQ(Message(lines[0]), "Capture: dxgi \xC3\xA8 pronto");
}

TEST_F(VideoLogTest, RepeatsAreSuppressedForAMinute) {
    auto log = MakeLog();
    log.Write("a");
    log.Write("b");  // another message in the same second still appears
    Advance(59);
    log.Write("a");
    Advance(1);
    log.Write("a");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Message(lines[0]), "a");
    EXPECT_EQ(Message(lines[1]), "b");
    EXPECT_EQ(Message(lines[2]), "a");
}

TEST_F(VideoLogTest, TableIsClearedAfterMoreThanTwoHundredMessages) {
    auto log = MakeLog();
    log.Write("x");
    for (int i = 0; i < 199; ++i)
        log.Write("m" + std::to_string(i));
    log.Write("x");  // 200 entries: still remembered
    EXPECT_EQ(Lines().size(), 200u);
    log.Write("m199");
    log.Write("m200");  // 201 entries before this one: the table is cleared
    log.Write("x");     // so x is written again at once
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 203u);
    EXPECT_EQ(Message(lines.back()), "x");
}

TEST_F(VideoLogTest, FileIsRestartedOnlyWhenLargerThanTheLimit) {
    struct Case {
        size_t size;
        bool restarted;
    };
    for (const Case& c : {Case{300000, true}, Case{262144, false}, Case{262145, true}}) {
        fs::create_directories(root_ + "/Marlune");
        chmod((root_ + "/Marlune").c_str(), 0755);
        {
            std::ofstream out(root_ + "/Marlune/video.log", std::ios::trunc);
            out << std::string(c.size - 1, 'x') << '\n';
        }
        auto log = MakeLog();
        log.Write("new line");
        const auto size = fs::file_size(root_ + "/Marlune/video.log");
        const auto lines = Lines();
        if (c.restarted) {
            ASSERT_EQ(lines.size(), 1u) << c.size;
            EXPECT_EQ(Message(lines[0]), "new line");
        } else {
            EXPECT_EQ(size, c.size + 20 + 9) << c.size;
        }
    }
}

TEST_F(VideoLogTest, LinkedFileOrUnsafeFolderIsNeverWritten) {
    fs::create_directories(root_ + "/Marlune");
    chmod((root_ + "/Marlune").c_str(), 0755);
    const std::string target = root_ + "/elsewhere";
    { std::ofstream(target) << "keep\n"; }
    fs::create_symlink(target, root_ + "/Marlune/video.log");
    MakeLog().Write("redirected?");
    std::ifstream in(target);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "keep\n");

    fs::remove(root_ + "/Marlune/video.log");
    chmod((root_ + "/Marlune").c_str(), 0777);
    MakeLog().Write("world-writable folder");
    EXPECT_FALSE(fs::exists(root_ + "/Marlune/video.log"));

    fs::remove_all(root_ + "/Marlune");
    fs::create_directories(root_ + "/real");
    fs::create_directory_symlink(root_ + "/real", root_ + "/Marlune");
    MakeLog().Write("linked folder");
    EXPECT_FALSE(fs::exists(root_ + "/real/video.log"));
}

TEST_F(VideoLogTest, FolderIsCreatedOnDemand) {
    MakeLog().Write("hello");
    struct stat st {};
    ASSERT_EQ(stat((root_ + "/Marlune").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0022, 0u);
    EXPECT_EQ(Lines().size(), 1u);
}

// The folder the settings store shares with the host group (root's, group
// writable, set-group-id) is the log's folder too; a group-writable folder of
// anyone else, or a log file with a second name, is not written.
TEST_F(VideoLogTest, FolderSharedWithTheHostGroupOnly) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder to root";
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        bool hardLinked;
        bool written;
    } cases[] = {
        {"shared with the host group", 0, 02770, false, true},
        {"plain root folder", 0, 0700, false, true},
        {"group-writable without set-group-id", 0, 0770, false, false},
        {"group-writable of another account", 65534, 02770, false, false},
        {"log file with a second name", 0, 02770, true, false},
    };
    for (const Case& c : cases) {
        fs::remove_all(root_ + "/Marlune");
        fs::remove(root_ + "/other");
        fs::create_directories(root_ + "/Marlune");
        ASSERT_EQ(chown((root_ + "/Marlune").c_str(), c.owner, 0), 0);
        ASSERT_EQ(chmod((root_ + "/Marlune").c_str(), c.mode), 0);
        if (c.hardLinked) {
            { std::ofstream(root_ + "/other") << "keep\n"; }
            fs::create_hard_link(root_ + "/other", root_ + "/Marlune/video.log");
        }
        MakeLog().Write("shared");
        const auto lines = Lines();
        if (c.written) {
            ASSERT_EQ(lines.size(), 1u) << c.name;
            EXPECT_EQ(Message(lines[0]), "shared") << c.name;
        } else {
            EXPECT_TRUE(lines.empty() || (c.hardLinked && lines.size() == 1 && lines[0] == "keep"))
                << c.name;
        }
    }
}

// The process-wide log and a log without a root of its own both follow the
// machine data folder, into the same product folder as the settings.
TEST_F(VideoLogTest, DefaultLogFollowsTheMachineDataFolder) {
    platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, root_);
    const std::string message = "default log " + std::to_string(getpid());
    WriteVideoLog(message);
    EXPECT_EQ(VideoLog().FilePath(), root_ + "/Marlune/video.log");
    const auto lines = Lines();
    platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Message(lines[0]), message);
}

// On a fresh system the machine data folder itself is not there yet.
TEST_F(VideoLogTest, MissingDataFolderIsCreatedToo) {
    VideoLog(root_ + "/data", [this] { return now_; }).Write("first");
    std::ifstream in(root_ + "/data/Marlune/video.log");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(Message(line), "first");
}

}  // namespace
}  // namespace marlune
