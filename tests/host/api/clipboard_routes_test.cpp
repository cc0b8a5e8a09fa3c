#include "host/api/clipboard_routes.h"
#include "host/api/clipboard_virtual_routes.h"

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "clipboard/bridge/host_clipboard.h"
#include "clipboard/paths/temp_folder.h"
#include "core/sessionuser/session_user.h"
#include "tests/core/http/http_test_support.h"
#include "tests/fakes/fake_clipboard.h"
#include "tests/host/api/api_fixture.h"
#include "tests/testing/result_assertions.h"
#include "tests/testing/temp_dir.h"

namespace marlune::test {
namespace {

namespace fs = std::filesystem;
using platform::FakeClipboard;
using testing_support::ReadFile;
using testing_support::WriteFile;

// The clipboard routes on the Direct listener, over a fake clipboard, in a
// user's host whose Downloads and Desktop live in a temporary folder.
class ClipboardRoutesTest : public ApiFixture {
  protected:
    void SetUp() override {
        ApiFixture::SetUp();
        SetProcessIdentityForTesting(ProcessIdentity::kUser);
        platform::SetKnownFolderRoot(platform::KnownFolder::Downloads, folders_ / "Downloads");
        platform::SetKnownFolderRoot(platform::KnownFolder::Desktop, folders_ / "Desktop");
        {
            platform::Result<std::string> folder =
                user_known_folder(platform::KnownFolder::Downloads);
            ASSERT_TRUE(testing_support::Succeeded(folder));
            downloads_ = std::move(folder).value();
        }
        const platform::Result<std::string> temp = clipboard_temp_folder();
        ASSERT_TRUE(temp) << temp.error();
        clipboardFolder_ = temp.value();
        fake_ = std::make_shared<FakeClipboard>();
        state_.clipboard = std::make_shared<HostClipboard>(fake_, [this] { return now_.load(); });
        state_.pasteAt = [this](double x, double y, const DisplayRect& rect) {
            std::lock_guard<std::mutex> lock(pasteMutex_);
            pastes_.push_back({x, y, rect});
            return pasteWorks_;
        };
    }
    void TearDown() override {
        state_.clipboard.reset();
        platform::SetKnownFolderRoot(platform::KnownFolder::Downloads, "");
        platform::SetKnownFolderRoot(platform::KnownFolder::Desktop, "");
        SetProcessIdentityForTesting(std::nullopt);
        ApiFixture::TearDown();
    }

    // An upload through curl with the given headers and body file.
    CurlResult Upload(const std::vector<std::string>& headers, const std::string& file) {
        std::string args = "-X POST --data-binary @" + Quote(file) + " -H " +
                           Quote("Origin: http://127.0.0.1:" + std::to_string(directPort_)) +
                           " -H " + Quote("Cookie: lv_direct=" + cookie_);
        for (const std::string& h : headers) {
            args += " -H " + Quote(h);
        }
        return Curl(args + " " + Quote(DirectUrl("/api/files/upload")));
    }
    CurlResult Get(const std::string& path, const std::string& extra = "") {
        return Curl("-H " + Quote("Cookie: lv_direct=" + cookie_) + " " + extra + " " +
                    Quote(DirectUrl(path)));
    }
    void SwitchClipboardOff() {
        const std::string id = NewSession();
        std::lock_guard<std::mutex> lock(state_.mutex);
        state_.sessions.Find(id)->clipboardDisabled = true;
    }
    // The token of the one file the PC's clipboard now offers.
    std::string CopyFileToClipboard(const std::string& path) {
        FakeClipboard::Contents c;
        c.files = std::vector<std::string>{path};
        fake_->Copy(c);
        for (int i = 0; i < 400; ++i) {
            if (state_.clipboard->poll_clipboard()) {
                break;
            }
            usleep(5000);
        }
        JsonValue list = ParseJson(state_.clipboard->clipboard_files_json());
        return JsonGetString(JsonItemAt(JsonGet(list, "files"), 0), "token", "");
    }

    struct Paste {
        double x, y;
        DisplayRect rect;
    };
    testing_support::TempDir folders_;
    testing_support::TempDir work_;
    std::string downloads_;
    std::string clipboardFolder_;
    std::shared_ptr<FakeClipboard> fake_;
    std::atomic<uint64_t> now_{1000};
    std::mutex pasteMutex_;
    std::vector<Paste> pastes_;
    bool pasteWorks_ = true;
};

TEST_F(ClipboardRoutesTest, TextAndHtmlBothWays) {
    EXPECT_EQ(Call("POST", "/api/clipboard", R"({"text":"hello"})").body, "{}");
    EXPECT_EQ(Call("GET", "/api/clipboard").body, R"({"text":"hello"})");
    EXPECT_EQ(Call("POST", "/api/clipboard", R"({"html":"<b>x</b>","text":"x"})").body, "{}");
    EXPECT_EQ(Call("GET", "/api/clipboard").body, R"({"text":"x"})");
    struct Case {
        const char* body;
        const char* error;
    } cases[] = {
        {"{not json", "Invalid JSON body"},
        {"[1]", "Expected clipboard payload"},
        {R"({"text":5})", "Expected clipboard text, html, or files"},
        {R"({"files":["../outside"],"paste":true,"x":0.5,"y":0.5})", nullptr},
    };
    for (const Case& c : cases) {
        CurlResult r = Call("POST", "/api/clipboard", c.body);
        EXPECT_EQ(r.status, 400) << c.body;
        if (c.error) {
            EXPECT_EQ(JsonGetString(ParseJson(r.body), "error", ""), c.error) << c.body;
        }
    }
    std::lock_guard<std::mutex> lock(pasteMutex_);
    EXPECT_TRUE(pastes_.empty()) << "no paste after a failed write";
}

TEST_F(ClipboardRoutesTest, UploadedFilesGoOnTheClipboardAndArePastedAtThePoint) {
    ASSERT_TRUE(WriteFile(work_ / "body", "report"));
    CurlResult up = Upload(
        {"X-Filename: r%C3%A9sum%C3%A9.txt", "X-Destination: clipboard", "X-Transfer-Id: t1"},
        work_ / "body");
    ASSERT_EQ(up.status, 200) << up.body;
    EXPECT_EQ(up.body,
              "{\"name\":\"r\xC3\xA9sum\xC3\xA9.txt\",\"path\":\"t1/r\xC3\xA9sum\xC3\xA9.txt\","
              "\"destination\":\"clipboard\",\"size\":6}");
    EXPECT_EQ(ReadFile(clipboardFolder_ + "/t1/r\xC3\xA9sum\xC3\xA9.txt"), "report");

    const std::string files = "{\"files\":[\"t1/r\xC3\xA9sum\xC3\xA9.txt\",7]";
    EXPECT_EQ(Call("POST", "/api/clipboard", files + "}").body, "{}");
    EXPECT_EQ(Call("POST", "/api/clipboard",
                   files + R"(,"paste":true,"x":0.25,"y":1,"display":"DISPLAY2"})")
                  .body,
              R"({"pasted":true})");
    pasteWorks_ = false;
    EXPECT_EQ(Call("POST", "/api/clipboard", files + R"(,"paste":true,"x":0.5,"y":0.5})").body,
              R"({"pasted":false})");
    // No point, no paste.
    EXPECT_EQ(Call("POST", "/api/clipboard", files + R"(,"paste":true,"x":"0.5","y":0.5})").body,
              "{}");
    std::lock_guard<std::mutex> lock(pasteMutex_);
    ASSERT_EQ(pastes_.size(), 2u);
    EXPECT_EQ(pastes_[0].x, 0.25);
    EXPECT_EQ(pastes_[0].rect, (DisplayRect{1920, 0, 3200, 1024}));
    EXPECT_EQ(pastes_[1].rect, (DisplayRect{0, 0, 1920, 1080}));
}

// An empty name names nothing: the upload is called "file", as one without
// the header is.
TEST_F(ClipboardRoutesTest, AnEmptyFileNameIsFile) {
    ASSERT_TRUE(WriteFile(work_ / "body", "12345"));
    for (const std::string header : {"X-Filename;", "X-Destination: downloads"}) {
        fs::remove(downloads_ + "/file");
        CurlResult r = Upload({header, "X-Destination: downloads"}, work_ / "body");
        EXPECT_EQ(r.body, R"({"name":"file","path":"file","destination":"downloads","size":5})")
            << header;
        EXPECT_EQ(ReadFile(downloads_ + "/file"), "12345") << header;
    }
}

// The virtual-clipboard routes as well, for a session whose peer has gone
// but which the monitor's sweep has yet to remove.
class VirtualClipboardRoutesTest : public ClipboardRoutesTest {
  protected:
    void RegisterRoutes(HttpServer& server, bool direct) override {
        ClipboardRoutesTest::RegisterRoutes(server, direct);
        RegisterClipboardVirtualRoutes(server, direct, state_);
    }
};

TEST_F(VirtualClipboardRoutesTest, AnExpiredSessionCanNeitherPublishWithdrawNorFeed) {
    const std::string id = NewSession();
    ASSERT_FALSE(id.empty());
    const std::string list = "0123456789ABCDEF0123456789ABCDEF";
    const std::string publish =
        R"({"list":")" + list + R"(","total":1,"items":[{"rel":"a.txt","size":1,"mtime":1}]})";
    struct Route {
        const char* name;
        std::string method, tail, body;
    };
    const Route routes[] = {
        {"publish", "POST", "/clipboard/virtual", publish},
        {"withdraw", "DELETE", "/clipboard/virtual?list=" + list, ""},
        {"feed", "POST", "/clipboard/feed?pull=" + list, "x"},
    };
    // While the session lives the checks pass (no agent runs here).
    for (const Route& r : routes) {
        CurlResult live = Call(r.method, "/api/sessions/" + id + r.tail, r.body);
        EXPECT_NE(live.body, R"({"error":"Session closed","code":"session-closed"})") << r.name;
    }
    OpenPeer(0)->Closed();
    ASSERT_TRUE(SessionOf(id)->IsExpired());
    ASSERT_EQ(TableSize(), 1u) << "not swept yet";
    for (const Route& r : routes) {
        CurlResult gone = Call(r.method, "/api/sessions/" + id + r.tail, r.body);
        EXPECT_EQ(gone.status, 404) << r.name;
        EXPECT_EQ(gone.body, R"({"error":"Session closed","code":"session-closed"})") << r.name;
    }
}

TEST_F(ClipboardRoutesTest, UploadDestinations) {
    ASSERT_TRUE(WriteFile(work_ / "body", "12345"));
    CurlResult plain = Upload({"X-Filename: a.txt", "X-Destination: elsewhere"}, work_ / "body");
    EXPECT_EQ(plain.body, R"({"name":"a.txt","path":"a.txt","destination":"downloads","size":5})");
    EXPECT_EQ(ReadFile(downloads_ + "/a.txt"), "12345");
    CurlResult folder =
        Upload({"X-Filename: Photos", "X-Entry-Type: Directory", "X-Destination: downloads"},
               work_ / "body");
    EXPECT_EQ(folder.body,
              R"({"name":"Photos","path":"Photos","destination":"downloads","size":0})");
    EXPECT_TRUE(fs::is_directory(downloads_ + "/Photos"));
    CurlResult bad = Upload({"X-Relative-Path: ../x", "X-Destination: downloads"}, work_ / "body");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, R"({"error":"Invalid relative path."})");
    CurlResult ungranted =
        Upload({"X-Filename: b", "X-Destination: folder", "X-Destination-Path: " + work_.path()},
               work_ / "body");
    EXPECT_EQ(ungranted.status, 403);
    EXPECT_EQ(ungranted.body, R"({"error":"Destination folder is not permitted."})");
}

TEST_F(ClipboardRoutesTest, UploadsIntoAGrantedFolderGiveTheGrantBack) {
    ASSERT_TRUE(state_.clipboard->grant_destination_folder(work_.path()));
    ASSERT_TRUE(WriteFile(folders_ / "body", "x"));
    const std::string target = "X-Destination-Path: " + work_.path();
    EXPECT_EQ(
        Upload({"X-Filename: whole", "X-Destination: folder", target}, folders_ / "body").status,
        200);
    EXPECT_EQ(
        Upload({"X-Filename: sub", "X-Entry-Type: directory", "X-Destination: folder", target},
               folders_ / "body")
            .status,
        200);
    // A body cut by the client: the file goes, and so does its hold on the folder.
    const std::string head =
        "POST /api/files/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(directPort_) +
        "\r\nOrigin: http://127.0.0.1:" + std::to_string(directPort_) +
        "\r\nCookie: lv_direct=" + cookie_ +
        "\r\nX-Filename: cut.bin\r\nX-Destination: folder\r\n" + target +
        "\r\nContent-Length: 4194304\r\n\r\n";
    auto responses = ParseResponses(RawExchange(directPort_, head + std::string(65536, 'c'), true));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].status, 500);
    EXPECT_EQ(responses[0].body, R"({"error":"File upload failed"})");
    EXPECT_FALSE(fs::exists(work_ / "cut.bin"));
    EXPECT_TRUE(fs::exists(work_ / "whole"));

    // With every upload done, the grant lapses 15 minutes after its last use.
    std::string resolved, key, error;
    int status = 0;
    now_ += kGrantLifetimeMs + 1;
    EXPECT_FALSE(state_.clipboard->check_destination_folder(work_.path(), false, resolved, key,
                                                            error, status))
        << "an upload still holds the folder";
    EXPECT_EQ(status, 403);
}

// A cut upload takes away the file it made, and only that one: a file the
// user put in its place during the upload stays.
TEST_F(ClipboardRoutesTest, ACutUploadRemovesOnlyItsOwnFile) {
    const std::string head =
        "POST /api/files/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(directPort_) +
        "\r\nOrigin: http://127.0.0.1:" + std::to_string(directPort_) +
        "\r\nCookie: lv_direct=" + cookie_ +
        "\r\nX-Filename: swapped.txt\r\nX-Destination: downloads"
        "\r\nContent-Length: 1048576\r\n\r\n" +
        std::string(4096, 'u');
    const int fd = ConnectLoopback(directPort_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    const std::string path = downloads_ + "/swapped.txt";
    for (int i = 0; i < 1000 && !fs::exists(path); ++i) {
        usleep(10000);
    }
    ASSERT_TRUE(fs::exists(path));
    fs::rename(path, downloads_ + "/moved.txt");
    ASSERT_TRUE(WriteFile(path, "the user's own"));
    shutdown(fd, SHUT_WR);
    std::string raw;
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        raw.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    auto responses = ParseResponses(raw);
    ASSERT_EQ(responses.size(), 1u) << raw;
    EXPECT_EQ(responses[0].status, 500);
    EXPECT_EQ(responses[0].body, R"({"error":"File upload failed"})");
    EXPECT_EQ(ReadFile(path), "the user's own");
}

TEST_F(ClipboardRoutesTest, ClipboardSwitchedOffByAViewer) {
    ASSERT_TRUE(WriteFile(work_ / "body", "b"));
    const std::string token = CopyFileToClipboard(work_ / "body");
    SwitchClipboardOff();
    const std::string off =
        R"({"error":"Appunti disattivati dal tecnico per questa sessione.","code":"clipboard-disabled"})";
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/api/clipboard"},
             {"GET", "/api/clipboard/files"},
             {"GET", "/api/files/download?token=" + token}}) {
        CurlResult r = Call(method, path);
        EXPECT_EQ(r.status, 403) << path;
        EXPECT_EQ(r.body, off) << path;
    }
    EXPECT_EQ(Call("POST", "/api/clipboard", R"({"text":"x"})").body, off);
    EXPECT_EQ(Upload({"X-Destination: clipboard"}, work_ / "body").body, off);
    EXPECT_EQ(Upload({"X-Filename: ok", "X-Destination: downloads"}, work_ / "body").status, 200);
    CurlResult diag = Call("GET", "/api/clipboard/diag");
    EXPECT_EQ(diag.status, 200);
    EXPECT_EQ(diag.Header("cache-control"), "no-store");
    EXPECT_TRUE(JsonIsObject(ParseJson(diag.body)));
}

TEST_F(ClipboardRoutesTest, DownloadsOfTheClipboardsFiles) {
    std::string bytes;
    for (int i = 0; i < 100; ++i) {
        bytes.push_back(static_cast<char>('a' + i % 26));
    }
    const std::string name = "quo\"te \xC3\xA8\r\nline.txt";
    ASSERT_TRUE(WriteFile(work_ / name, bytes));
    const std::string token = CopyFileToClipboard(work_ / name);
    ASSERT_FALSE(token.empty());
    const std::string path = "/api/files/download?token=" + token;

    CurlResult whole = Get(path);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, bytes);
    EXPECT_EQ(whole.Header("accept-ranges"), "bytes");
    const std::string disposition = whole.Header("content-disposition");
    EXPECT_EQ(disposition.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(disposition,
              "attachment; filename=\"quo_te ____line.txt\"; "
              "filename*=UTF-8''quo%22te%20%C3%A8%0D%0Aline.txt");
    CurlResult part = Get(path, "-H 'Range: bytes=-500'");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.Header("content-range"), "bytes 0-99/100");
    CurlResult beyond = Get(path, "-H 'Range: bytes=100-'");
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(beyond.Header("content-range"), "bytes */100");
    EXPECT_EQ(beyond.body, R"({"error":"Intervallo oltre la fine del file.","code":"bad-range"})");
    for (const char* bad : {"/api/files/download?token=", "/api/files/download?token=nope"}) {
        CurlResult r = Get(bad);
        EXPECT_EQ(r.status, 404) << bad;
        EXPECT_EQ(r.body, R"({"error":"File is no longer available."})");
    }
}

}  // namespace
}  // namespace marlune::test
