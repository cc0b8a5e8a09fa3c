// Virtual clipboard files end to end: curl posts a list as the browser
// does, the host starts the real agent as the test user, a paste target
// (cp, cat, xclip) reads the files out of the agent's mount or off the
// clipboard, and a session that only records what the host tells it hands
// every "clipboard-pull" to curl, which posts the bytes to the feed route.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "clipboard/agentbridge/clipboard_agent_bridge.h"
#include "host/api/clipboard_virtual_routes.h"
#include "host/api/host_state.h"
#include "core/http/http_server.h"
#include "core/identity/identity.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_machine.h"
#include "tests/testing/x_server.h"

namespace marlune {
namespace {

namespace fs = std::filesystem;
using testing_support::RunCommand;
using testing_support::TempDir;

constexpr char kUser[] = "marlune-test";
const std::string kSession = "0123456789ABCDEF0123456789ABCDEF0123";
const std::string kList = "00112233445566778899aabbccddeeff";
const std::string kMarlune = std::string(MARLUNE_BINARY_DIR) + "/apps/marlune";

// One shell word, whatever it holds.
std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Byte i of every test file is i mod 251.
void WritePattern(const std::string& path, uint64_t size) {
    std::string block(251 * 4096, '\0');
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>(i % 251);
    }
    std::ofstream out(path, std::ios::binary);
    for (uint64_t at = 0; at < size; at += block.size()) {
        out.write(block.data(),
                  static_cast<std::streamsize>(std::min<uint64_t>(block.size(), size - at)));
    }
}

struct Announced {
    std::string pull;
    uint32_t index = 0;
    uint64_t offset = 0;
};

// How the recording session answers one announced pull.
enum class Answer { kFeed, kShort, kStall, kHold, kIgnore };

class VirtualClipboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MARLUNE_REQUIRE_X();
        user_ = platform::LookupUserByName(kUser);
        if (geteuid() != 0 || !user_) {
            GTEST_SKIP() << "needs root and the test user " << kUser;
        }
        machine_ = testing_support::UseTestMachine(root_.path(), 1, 1, kUser);
        runtime_ = root_ / "runtime";
        out_ = root_ / "out";
        for (const std::string& d : {runtime_, out_}) {
            mkdir(d.c_str(), 0700);
            ASSERT_EQ(chown(d.c_str(), user_->uid, user_->gid), 0);
        }
        chmod(root_.path().c_str(), 0755);
        files_ = root_ / "files";
        mkdir(files_.c_str(), 0755);
    }

    void TearDown() override {
        if (bridge_) {
            bridge_->ShutdownBridge();
        }
        server_.Stop();
        if (serverThread_.joinable()) {
            serverThread_.join();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
            stop_ = true;
            cv_.notify_all();
        }
        for (std::thread& t : feeds_) {
            t.join();
        }
        bridge_.reset();
        // What a failed test's agent left mounted goes, so that the folder
        // can go too.
        if (user_ && MountedUnder(runtime_, 0)) {
            AsUser("grep -o " + Quote(runtime_ + "/[^ ]*") +
                   " /proc/mounts | xargs -r -n1 fusermount3 -u -q -z");
        }
        if (user_) {
            testing_support::LeaveTestMachine();
        }
    }

    // The items (a folder, then one file per size) and their files here.
    void Items(const std::vector<uint64_t>& sizes) {
        std::string items = R"([{"rel":"cartella","dir":true})";
        uint64_t total = 0;
        for (size_t i = 0; i < sizes.size(); ++i) {
            const std::string name = "file " + std::to_string(i + 1) + ".bin";
            WritePattern(files_ + "/" + std::to_string(i + 1), sizes[i]);
            items += R"(,{"rel":"cartella/)" + name + R"(","size":)" + std::to_string(sizes[i]) +
                     R"(,"mtime":1700000000})";
            total += sizes[i];
        }
        body_ = R"({"list":")" + kList + R"(","total":)" + std::to_string(total) + R"(,"items":)" +
                items + "]}";
    }

    void Start(int readTimeoutMs = 30000) {
        settings_.launch.executable = kMarlune;
        settings_.launch.runtimeFolder = runtime_;
        bridge_ = ClipboardAgentBridge::Create(
            {},
            [this](const std::string& session, const std::string& text) {
                return Told(session, text);
            },
            settings_);
        state_.agentBridge = bridge_;
        SessionEntry entry;
        entry.sessionId = kSession;
        entry.owner = {"127.0.0.1", Sha256Hex("")};
        {
            std::lock_guard<std::mutex> lock(state_.mutex);
            state_.sessions.Append(std::move(entry));
        }
        RegisterClipboardVirtualRoutes(server_, true, state_);
        server_.SetTimeout(readTimeoutMs);
        port_ = server_.ListenLoopback();
        ASSERT_GT(port_, 0);
        serverThread_ = std::thread([this] { server_.Run(); });
    }

    std::string Url(const std::string& tail) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/api/sessions/" + kSession + tail;
    }

    // curl's body and status, as "<status> <body>".
    std::string Curl(const std::string& args, const std::string& tail) const {
        return RunCommand("curl -sS -o /dev/stdout -w ' %{http_code}' " + args + " " +
                          Quote(Url(tail)) + " 2>&1");
    }
    std::string PostList(const std::string& body) const {
        return Curl("-X POST -H 'Content-Type: application/json' --data-binary " + Quote(body),
                    "/clipboard/virtual");
    }

    bool Told(const std::string& session, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_EQ(session, kSession);
        told_.push_back(text);
        JsonValue m = ParseJson(text);
        if (JsonGetString(m, "type", "") == "clipboard-pull") {
            Announced a{JsonGetString(m, "pull", ""),
                        static_cast<uint32_t>(JsonGetInt(m, "index", 0)),
                        static_cast<uint64_t>(JsonGetInt(m, "offset", 0))};
            const Answer answer = answers_.empty() ? defaultAnswer_ : answers_.front();
            if (!answers_.empty()) {
                answers_.erase(answers_.begin());
            }
            feeds_.emplace_back([this, a, answer] { Feed(a, answer); });
        }
        cv_.notify_all();
        return true;
    }

    // What the browser does with one pull.
    void Feed(const Announced& a, Answer answer) {
        if (answer == Answer::kIgnore) {
            return;
        }
        if (answer == Answer::kHold) {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [&] { return released_; });
            if (stop_) {
                return;
            }
        }
        const std::string file = files_ + "/" + std::to_string(a.index);
        const uint64_t size = fs::file_size(file);
        const std::string length = std::to_string(size - a.offset);
        std::string source = "tail -c +" + std::to_string(a.offset + 1) + " " + Quote(file);
        std::string extra;
        if (answer == Answer::kShort) {
            source += " | head -c " + std::to_string(size - a.offset - 1);
            extra = " -H 'Content-Length: " + length + "'";
        } else if (answer == Answer::kStall) {
            source = "true";
            extra = " -H 'Content-Length: " + length + "'";
        }
        const std::string result =
            RunCommand(source +
                       " | curl -sS -o /dev/stdout -w ' %{http_code}' -X POST -H 'Expect:'"
                       " -H 'Content-Type: application/octet-stream' --data-binary @-" +
                       extra + " " + Quote(Url("/clipboard/feed?pull=" + a.pull)) + " 2>&1");
        std::lock_guard<std::mutex> lock(mutex_);
        feedResults_.push_back(result);
        cv_.notify_all();
    }

    // Waits until a message holding the text was told; how many were.
    size_t WaitTold(const std::string& containing, size_t count = 1, int timeoutMs = 20000) {
        std::unique_lock<std::mutex> lock(mutex_);
        size_t n = 0;
        cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            n = std::count_if(told_.begin(), told_.end(), [&](const std::string& t) {
                return t.find(containing) != std::string::npos;
            });
            return n >= count;
        });
        return n;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

    std::vector<std::string> UriPaths() {
        std::vector<std::string> paths;
        std::istringstream in(RunCommand("xclip -o -selection clipboard -t text/uri-list"));
        for (std::string uri; in >> uri;) {
            if (uri.rfind("file://", 0) == 0) {
                paths.push_back(
                    RunCommand("python3 -c 'import sys,urllib.parse;"
                               "print(urllib.parse.unquote(sys.argv[1][7:]),end=\"\")' " +
                               Quote(uri)));
            }
        }
        return paths;
    }
    // Whether a mount point lies at or below the path. Root may not look
    // into the user's mounts; /proc/mounts tells. Polled up to waitMs for
    // the answer false.
    bool MountedUnder(const std::string& path, int waitMs = 5000) {
        const auto mounted = [&] {
            std::istringstream in(RunCommand("cat /proc/mounts"));
            for (std::string line; std::getline(in, line);) {
                std::istringstream fields(line);
                std::string source, point;
                fields >> source >> point;
                if (point == path || point.rfind(path + "/", 0) == 0) {
                    return true;
                }
            }
            return false;
        };
        for (int waited = 0; waited < waitMs && mounted(); waited += 10) {
            usleep(10000);
        }
        return mounted();
    }
    std::string AsUser(const std::string& command, int* status = nullptr) {
        const std::string out = RunCommand("runuser -u " + std::string(kUser) + " -- sh -c " +
                                           Quote(command) + " 2>&1; echo \" $?\"");
        if (status != nullptr) {
            *status = std::atoi(out.substr(out.rfind(' ') + 1).c_str());
        }
        return out;
    }

    TempDir root_;
    std::optional<platform::UserAccount> user_;
    testing_support::TestMachine machine_;
    std::string runtime_, out_, files_, body_;
    AgentBridgeSettings settings_;
    std::shared_ptr<ClipboardAgentBridge> bridge_;
    HostState state_;
    HttpServer server_;
    std::thread serverThread_;
    int port_ = 0;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> told_;
    std::vector<std::string> feedResults_;
    std::vector<Answer> answers_;
    Answer defaultAnswer_ = Answer::kFeed;
    bool released_ = false;
    bool stop_ = false;
    std::vector<std::thread> feeds_;
};

TEST_F(VirtualClipboardTest, PastedFilesHoldTheBrowsersBytes) {
    const std::vector<uint64_t> sizes = {0, 1, 1 << 20, (1 << 20) + 1, 20 << 20};
    Items(sizes);
    Start();
    ASSERT_EQ(PostList(body_), R"({"ok":true,"list":")" + kList + "\"} 200");
    const std::vector<std::string> paths = UriPaths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(fs::path(paths[0]).filename(), "cartella");
    int status = -1;
    const std::string cp = AsUser("cp -r " + Quote(paths[0]) + " " + Quote(out_), &status);
    ASSERT_EQ(status, 0) << cp;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string copied = out_ + "/cartella/file " + std::to_string(i + 1) + ".bin";
        EXPECT_EQ(RunCommand("cmp " + Quote(copied) + " " +
                             Quote(files_ + "/" + std::to_string(i + 1)) + " && echo same"),
                  "same\n")
            << sizes[i];
    }
    // The list's own targets bring the same bytes.
    for (int index : {4, 5}) {
        EXPECT_EQ(RunCommand("xclip -o -selection clipboard -t 'FileContents;lindex=" +
                             std::to_string(index) + "' | cmp - " +
                             Quote(files_ + "/" + std::to_string(index)) + " && echo same"),
                  "same\n");
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& r : feedResults_) {
            EXPECT_NE(r.find("\"ok\":true"), std::string::npos) << r;
        }
    }
    // The host's end takes the agent's mounts with it.
    bridge_->ShutdownBridge();
    EXPECT_FALSE(MountedUnder(runtime_, 2000));
}

TEST_F(VirtualClipboardTest, FeedsThatBreakOffAreRetriedAtTheSameOffset) {
    Items({3 << 20});
    // One byte short, then no byte at all: both end by the server's read
    // time-out as "feed-aborted"; the reader's stream asks again twice.
    answers_ = {Answer::kShort, Answer::kStall, Answer::kFeed};
    Start(1500);
    ASSERT_EQ(PostList(body_), R"({"ok":true,"list":")" + kList + "\"} 200");
    const std::string file = UriPaths().at(0) + "/file 1.bin";
    int status = -1;
    AsUser("cat " + Quote(file) + " > " + Quote(out_ + "/copy"), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(
        RunCommand("cmp " + Quote(out_ + "/copy") + " " + Quote(files_ + "/1") + " && echo same"),
        "same\n");
    // The last feed's answer reaches its sender after the reader has had
    // its bytes.
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return feedResults_.size() >= 3; });
    ASSERT_EQ(feedResults_.size(), 3u);
    EXPECT_EQ(std::count(feedResults_.begin(), feedResults_.end(),
                         R"({"error":"Feed aborted","code":"feed-aborted"} 400)"),
              2);
}

TEST_F(VirtualClipboardTest, UnclaimedPullsTimeOutAndTheReadFails) {
    Items({1000});
    settings_.claimTimeoutMs = 500;
    defaultAnswer_ = Answer::kIgnore;
    Start();
    ASSERT_EQ(PostList(body_), R"({"ok":true,"list":")" + kList + "\"} 200");
    int status = -1;
    const std::string out =
        AsUser("cat " + Quote(UriPaths().at(0) + "/file 1.bin") + " >/dev/null", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("Input/output error"), std::string::npos) << out;
    // A pull and two retries, each timed out and withdrawn from the browser
    // (the kernel's read-ahead may add a read of its own).
    EXPECT_GE(WaitTold("clipboard-pull-cancel", 3), 3u);
}

// A list has at most four pulls at a time (the host creates one while it
// has fewer than four): a fifth reader is refused "busy" at once.
TEST_F(VirtualClipboardTest, AFifthPullOfOneListIsBusy) {
    // One file each: readers of one file share the kernel's cached pages.
    Items({1 << 20, 1 << 20, 1 << 20, 1 << 20, 1 << 20});
    defaultAnswer_ = Answer::kHold;
    Start();
    ASSERT_EQ(PostList(body_), R"({"ok":true,"list":")" + kList + "\"} 200");
    const std::string folder = UriPaths().at(0);
    std::vector<std::thread> readers;
    std::vector<int> results(4, -1);
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&, i] {
            const std::string n = std::to_string(i + 1);
            AsUser("cmp " + Quote(folder + "/file " + n + ".bin") + " " + Quote(files_ + "/" + n),
                   &results[i]);
        });
    }
    EXPECT_EQ(WaitTold("\"clipboard-pull\"", 4), 4u);
    int fifth = -1;
    const std::string out = AsUser("cat " + Quote(folder + "/file 5.bin") + " >/dev/null", &fifth);
    EXPECT_NE(fifth, 0) << out;
    EXPECT_EQ(WaitTold("\"clipboard-pull\"", 5, 200), 4u);  // never announced
    Release();
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(VirtualClipboardTest, AKilledAgentLosesItsListAndEndsTheReads) {
    Items({1 << 20});
    defaultAnswer_ = Answer::kIgnore;
    Start();
    ASSERT_EQ(PostList(body_), R"({"ok":true,"list":")" + kList + "\"} 200");
    const std::string file = UriPaths().at(0) + "/file 1.bin";
    int status = -1;
    std::thread reader([&] { AsUser("cat " + Quote(file) + " >/dev/null", &status); });
    EXPECT_EQ(WaitTold("\"clipboard-pull\""), 1u);
    const pid_t agent = bridge_->AgentPid();
    EXPECT_GT(agent, 0);
    if (agent > 0) {
        kill(agent, SIGKILL);
    }
    reader.join();  // it ends, with an error, instead of waiting for bytes
    EXPECT_NE(status, 0);
    EXPECT_EQ(WaitTold("\"clipboard-virtual-lost\",\"list\":\"" + kList), 1u);
    // The killed agent's mount is left without its server; the next agent
    // takes its place and serves the list there again.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        defaultAnswer_ = Answer::kFeed;
    }
    ASSERT_EQ(PostList(body_), R"({"ok":true,"list":")" + kList + "\"} 200");
    EXPECT_NE(bridge_->AgentPid(), agent);
    EXPECT_EQ(AsUser("cmp " + Quote(UriPaths().at(0) + "/file 1.bin") + " " + Quote(files_ + "/1") +
                     " && echo same"),
              "same\n 0\n");
}

TEST_F(VirtualClipboardTest, AnotherCopyLosesTheListWhichGoesOnceTheReadEnds) {
    Items({4 << 20});
    defaultAnswer_ = Answer::kHold;
    Start();
    ASSERT_EQ(PostList(body_), R"({"ok":true,"list":")" + kList + "\"} 200");
    const std::string folder = UriPaths().at(0);
    int status = -1;
    std::thread reader([&] {
        AsUser("cp " + Quote(folder + "/file 1.bin") + " " + Quote(out_ + "/copy"), &status);
    });
    EXPECT_EQ(WaitTold("\"clipboard-pull\""), 1u);
    // Another program copies a text (and serves it until it is ended).
    const pid_t other = std::atoi(
        RunCommand("printf other | xclip -quiet -i -selection clipboard >/dev/null 2>&1 & echo $!")
            .c_str());
    EXPECT_EQ(WaitTold("clipboard-virtual-lost"), 1u);
    EXPECT_EQ(bridge_->ListCount(), 1u);  // a paste still reads it
    Release();
    reader.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(
        RunCommand("cmp " + Quote(out_ + "/copy") + " " + Quote(files_ + "/1") + " && echo same"),
        "same\n");
    for (int i = 0; i < 500 && bridge_->ListCount() != 0; ++i) {
        usleep(10000);
    }
    EXPECT_EQ(bridge_->ListCount(), 0u);  // Release came
    EXPECT_FALSE(MountedUnder(fs::path(folder).parent_path()));
    if (other > 0) {
        kill(other, SIGTERM);
    }
}

TEST_F(VirtualClipboardTest, RouteRefusals) {
    Items({10});
    Start();
    struct Case {
        std::string args;
        std::string tail;
        std::string expected;
    } cases[] = {
        {"-X POST --data-binary 'nope'", "/clipboard/virtual",
         R"({"error":"Invalid JSON body","code":"bad-list"} 400)"},
        {"-X POST --data-binary '{\"list\":\"X\",\"total\":0,\"items\":[{}]}'",
         "/clipboard/virtual", R"({"error":"Invalid file list","code":"bad-list"} 400)"},
        {"-X POST --data-binary '{\"list\":\"" + kList + "\",\"total\":-1,\"items\":[{}]}'",
         "/clipboard/virtual", R"({"error":"Invalid file list","code":"bad-list"} 400)"},
        {"-X POST --data-binary '{\"list\":\"" + kList +
             "\",\"total\":1,\"items\":[{\"rel\":\"a\\\\b\",\"size\":1}]}'",
         "/clipboard/virtual", R"({"error":"separatore non valido","code":"bad-path"} 400)"},
        {"-X DELETE", "/clipboard/virtual?list=" + kList, R"({"ok":true,"current":false} 200)"},
        {"-X POST --data-binary ''", "/clipboard/feed?pull=XYZ",
         R"({"error":"Unknown pull","code":"pull-unknown"} 404)"},
        {"-X POST --data-binary ''", "/clipboard/feed?pull=" + kList,
         R"({"error":"Unknown pull","code":"pull-unknown"} 404)"},
        {"-X POST --data-binary ''", "/clipboard/feed?pull=" + kList + "&fail=gone",
         R"({"error":"Unknown pull","code":"pull-unknown"} 404)"},
        {"-X POST --data-binary 'x'", "/clipboard/feed?pull=" + kList + "&fail=gone",
         R"({"error":"Body must be empty with fail","code":"bad-request"} 400)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Curl(c.args, c.tail), c.expected) << c.args;
    }
    // Another session's id, and a session that is not the caller's.
    EXPECT_EQ(RunCommand("curl -sS -X DELETE " + Quote("http://127.0.0.1:" + std::to_string(port_) +
                                                       "/api/sessions/AAAA/clipboard/virtual")),
              R"({"error":"Session closed","code":"session-closed"})");
    EXPECT_EQ(Curl("-X DELETE -H 'Cookie: lv_direct=someone-else'", "/clipboard/virtual"),
              R"({"error":"Session closed","code":"session-closed"} 404)");
    {
        std::lock_guard<std::mutex> lock(state_.mutex);
        state_.sessions.entries().front().clipboardDisabled = true;
    }
    EXPECT_EQ(
        PostList(body_),
        R"({"error":"Appunti disattivati dal tecnico per questa sessione.","code":"clipboard-disabled"} 403)");
}

TEST_F(VirtualClipboardTest, AFeedOfTheWrongLengthChangesThePull) {
    Items({5000});
    defaultAnswer_ = Answer::kIgnore;
    settings_.claimTimeoutMs = 1000;  // the kernel's read-ahead pulls too
    Start();
    ASSERT_EQ(PostList(body_), R"({"ok":true,"list":")" + kList + "\"} 200");
    int status = -1;
    std::thread reader(
        [&] { AsUser("cat " + Quote(UriPaths().at(0) + "/file 1.bin") + " >/dev/null", &status); });
    EXPECT_EQ(WaitTold("\"clipboard-pull\""), 1u);
    std::string pull;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& t : told_) {
            JsonValue m = ParseJson(t);
            if (JsonGetString(m, "type", "") == "clipboard-pull") {
                pull = JsonGetString(m, "pull", "");
            }
        }
    }
    EXPECT_EQ(Curl("-X POST --data-binary 'short'", "/clipboard/feed?pull=" + pull),
              R"({"error":"Content-Length differs from size - offset","code":"bad-length"} 409)");
    reader.join();
    EXPECT_NE(status, 0);  // "changed" is not retried
    EXPECT_EQ(Curl("-X POST --data-binary ''", "/clipboard/feed?pull=" + pull + "&fail=gone"),
              R"({"error":"Unknown pull","code":"pull-unknown"} 404)");
    // The list withdrawn while it is current.
    EXPECT_EQ(Curl("-X DELETE", "/clipboard/virtual?list=" + kList),
              R"({"ok":true,"current":true} 200)");
}

}  // namespace
}  // namespace marlune
