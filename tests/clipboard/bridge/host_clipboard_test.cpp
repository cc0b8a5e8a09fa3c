#include "clipboard/bridge/host_clipboard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "clipboard/bridge/clipboard_probe.h"
#include "core/json/json_value.h"
#include "core/sessionuser/session_user.h"
#include "platform/clipboard/cf_html.h"
#include "tests/fakes/fake_clipboard.h"
#include "tests/testing/result_assertions.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_machine.h"

namespace marlune {
namespace {

namespace fs = std::filesystem;
using platform::ClipboardFormat;
using platform::FakeClipboard;
using testing_support::TempDir;
using testing_support::WriteFile;

// A user's host (no probe) on a fake clipboard, in a pretend machine.
class HostClipboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetProcessIdentityForTesting(ProcessIdentity::kUser);
        machine_ = testing_support::UseTestMachine(dir_.path(), 3, 3);
        fake_ = std::make_shared<FakeClipboard>();
        host_ = std::make_unique<HostClipboard>(fake_, [this] { return now_; });
    }
    void TearDown() override {
        host_.reset();
        testing_support::LeaveTestMachine();
        SetProcessIdentityForTesting(std::nullopt);
    }
    void CopyText(const std::string& text) {
        FakeClipboard::Contents c;
        c.data[ClipboardFormat::kText] = text;
        fake_->Copy(c);
    }
    std::string Poll() { return host_->poll_clipboard().value_or("<none>"); }
    // Polls until a scan's event arrives.
    std::string PollUntilEvent() {
        for (int i = 0; i < 200; ++i) {
            if (auto e = host_->poll_clipboard()) {
                return *e;
            }
            usleep(5000);
        }
        return "<none>";
    }

    TempDir dir_;
    testing_support::TestMachine machine_;
    std::shared_ptr<FakeClipboard> fake_;
    std::unique_ptr<HostClipboard> host_;
    uint64_t now_ = 1000;
};

TEST_F(HostClipboardTest, TextEventsAndTheirSizeLimits) {
    EXPECT_EQ(Poll(), "<none>");  // what was there before the host is not announced
    CopyText("same");
    EXPECT_EQ(Poll(), "{\"type\":\"clipboard-text\",\"text\":\"same\"}");
    EXPECT_EQ(Poll(), "<none>");
    CopyText("same");
    EXPECT_EQ(Poll(), "{\"type\":\"clipboard-text\",\"text\":\"same\"}");

    CopyText(std::string(65536, 'x'));
    EXPECT_NE(Poll().find("\"text\":\"xxx"), std::string::npos);
    CopyText(std::string(65537, 'x'));
    EXPECT_EQ(Poll(), "{\"type\":\"clipboard-text\",\"fetch\":true}");
    CopyText(std::string(2097153, 'x'));
    EXPECT_EQ(Poll(), "<none>");
    EXPECT_EQ(host_->read_clipboard_text(), "");

    fake_->Copy({});  // emptied: no event
    EXPECT_EQ(Poll(), "<none>");
}

TEST_F(HostClipboardTest, RichContent) {
    FakeClipboard::Contents c;
    c.data[ClipboardFormat::kHtml] = platform::BuildCfHtml("<p><img src=a.png></p>");
    c.data[ClipboardFormat::kText] = "alt";
    fake_->Copy(c);
    EXPECT_EQ(Poll(), "{\"type\":\"clipboard-rich\"}");
    c.data[ClipboardFormat::kHtml] = platform::BuildCfHtml("<p><imgx></p>");
    fake_->Copy(c);
    EXPECT_EQ(Poll(), "{\"type\":\"clipboard-text\",\"text\":\"alt\"}");
    FakeClipboard::Contents image;
    image.otherImage = true;
    fake_->Copy(image);
    EXPECT_EQ(Poll(), "{\"type\":\"clipboard-rich\"}");
    for (const char* html : {"<IMG>", "x<video-js", "<svg", "data:IMAGE/png"}) {
        EXPECT_EQ(html_references_media(html), std::string(html) != "x<video-js") << html;
    }
}

TEST_F(HostClipboardTest, WritesAreNotEchoedAndBusyWritesLoseNothing) {
    ASSERT_TRUE(testing_support::Succeeded(host_->write_clipboard_text("from technician")));
    EXPECT_EQ(Poll(), "<none>");
    EXPECT_EQ(host_->read_clipboard_text(), "from technician");

    ASSERT_TRUE(testing_support::Succeeded(host_->write_clipboard_html("<b>x</b>", "x")));
    EXPECT_EQ(Poll(), "<none>");
    EXPECT_EQ(fake_->contents().data[ClipboardFormat::kHtml], platform::BuildCfHtml("<b>x</b>"));

    // Every retry of a busy clipboard fails; the text is owned, so nothing
    // leaks (the leak checker sees this test) and the clipboard is unchanged.
    for (int i = 0; i < 3; ++i) {
        fake_->openFailures = 25;
        EXPECT_TRUE(testing_support::FailedWith(
            host_->write_clipboard_text(std::string(100000, 'y')), "Windows clipboard is busy."));
    }
    EXPECT_EQ(host_->read_clipboard_text(), "x");

    EXPECT_TRUE(testing_support::FailedWith(host_->write_clipboard_text(std::string(2097153, 'z')),
                                            "Clipboard text exceeds 2 MB limit."));
    EXPECT_TRUE(testing_support::FailedWith(
        host_->write_clipboard_html(std::string(1572864, 'h'), std::string(629146, 't')),
        "Clipboard content exceeds 2 MB limit."));
    fake_->setFails.insert(ClipboardFormat::kHtml);
    EXPECT_TRUE(testing_support::FailedWith(host_->write_clipboard_html("<i>", ""),
                                            "Failed to write clipboard HTML."));
}

TEST_F(HostClipboardTest, UnreadableFileListIsReportedOnTheFifthPoll) {
    FakeClipboard::Contents c;
    c.unreadableFiles = true;
    fake_->Copy(c);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Poll(), "<none>") << i;
    }
    EXPECT_EQ(
        Poll(),
        "{\"type\":\"clipboard-files\",\"count\":0,\"total\":0,\"error\":\"hdrop-unreadable\","
        "\"code\":13}");
}

TEST_F(HostClipboardTest, FileListReadingKeepsItsLimits) {
    FakeClipboard::Contents c;
    std::vector<std::string> paths;
    paths.push_back("/" + std::string(kMaxClipboardPathUnits, 'p'));  // one unit too long
    paths.push_back("");
    for (size_t i = 0; i < kMaxClipboardPaths + 1; ++i) {
        paths.push_back("/f" + std::to_string(i));
    }
    c.files = paths;
    fake_->Copy(c);
    auto open = fake_->Open(nullptr);
    ASSERT_TRUE(open);
    const ClipboardFileList list = read_hdrop_paths(*open);
    EXPECT_TRUE(list.hdropPresent);
    EXPECT_EQ(list.count, paths.size());
    ASSERT_EQ(list.paths.size(), kMaxClipboardPaths);
    EXPECT_EQ(list.paths.front(), "/f0");
    EXPECT_EQ(list.paths.back(), "/f" + std::to_string(kMaxClipboardPaths - 1));
}

TEST_F(HostClipboardTest, CopiedTreeIsListedAndTokensOpenOnlyListedFiles) {
    const std::string tree = dir_ / "tree";
    for (int d = 0; d < 10; ++d) {
        fs::create_directories(tree + "/d" + std::to_string(d));
        for (int f = 0; f < 100; ++f) {
            ASSERT_TRUE(
                WriteFile(tree + "/d" + std::to_string(d) + "/f" + std::to_string(f), "abc"));
        }
    }
    fs::create_directories(tree + "/empty");
    FakeClipboard::Contents c;
    c.files = std::vector<std::string>{tree};
    fake_->Copy(c);
    const std::string event = PollUntilEvent();
    JsonValue e = ParseJson(event);
    EXPECT_EQ(JsonGetString(e, "type", ""), "clipboard-files") << event;
    EXPECT_EQ(JsonGetString(e, "name", ""), "tree");
    EXPECT_EQ(JsonGetInt(e, "count", 0), 1001);
    EXPECT_EQ(JsonGetInt(e, "total", 0), 3000);
    EXPECT_FALSE(JsonGetBool(e, "truncated", true));

    JsonValue list = ParseJson(host_->clipboard_files_json());
    JsonRef files = JsonGet(list, "files");
    ASSERT_EQ(JsonElementCount(files), 1001u);
    std::string token;
    std::string listedPath;
    bool sawEmpty = false;
    for (size_t i = 0; i < JsonElementCount(files); ++i) {
        JsonRef f = JsonItemAt(files, i);
        if (JsonGetBool(f, "dir", false)) {
            sawEmpty = JsonGetString(f, "path", "") == "tree/empty";
        } else if (token.empty()) {
            token = JsonGetString(f, "token", "");
            listedPath = JsonGetString(f, "path", "");
        }
    }
    EXPECT_TRUE(sawEmpty);
    auto dl = host_->open_clipboard_file(token);
    ASSERT_TRUE(dl);
    EXPECT_EQ(dl->size, 3u);
    close(dl->fd);
    EXPECT_FALSE(host_->open_clipboard_file("not-a-token"));

    // A link planted where a listed file was is refused.
    const std::string real = dir_ / listedPath;
    fs::remove(real);
    fs::create_symlink("/etc/hostname", real);
    EXPECT_FALSE(host_->open_clipboard_file(token));

    // A newer change retires the old tokens.
    host_->forget_clipboard_files();
    EXPECT_EQ(host_->clipboard_files_json(), "{\"files\":[],\"total\":0,\"truncated\":false}");
}

TEST_F(HostClipboardTest, OneCopiedFileCarriesItsToken) {
    ASSERT_TRUE(WriteFile(dir_ / "one.txt", "12345"));
    FakeClipboard::Contents c;
    c.files = std::vector<std::string>{dir_ / "one.txt"};
    fake_->Copy(c);
    JsonValue e = ParseJson(PollUntilEvent());
    EXPECT_EQ(JsonGetInt(e, "count", 0), 1);
    EXPECT_EQ(JsonGetInt(e, "size", 0), 5);
    EXPECT_FALSE(JsonGetString(e, "token", "").empty());

    fs::create_directory_symlink(dir_.path(), dir_ / "junction");
    c.files = std::vector<std::string>{dir_ / "junction"};
    fake_->Copy(c);
    EXPECT_EQ(JsonGetString(ParseJson(PollUntilEvent()), "error", ""), "unreadable");
}

TEST(ProbeReply, ParserTable) {
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {"marlune-clip 1\nend\n", true},
        {"marlune-clip 1\nseq 3\nhdrop 1 0\nend\n", false},
        {"marlune-clip 1\nseq 3\nend", false},
        {"marlune-clip 2\nend\n", false},
        {"marlune-clip 1\nnospace\nend\n", false},
        {"marlune-clip 1\nfuture key\nend\n", true},
    };
    for (const Case& c : cases) {
        ProbeReport r;
        EXPECT_EQ(parse_probe_reply(c.text, r), c.ok) << c.text;
    }
    ClipboardFileList files;
    files.hdropPresent = true;
    files.count = 3;
    files.paths = {"/a", "/with\nnewline", std::string(32768, 'p'), "/b"};
    const std::string reply = format_probe_reply(412, 0, 6, files);
    ProbeReport r;
    ASSERT_TRUE(parse_probe_reply(reply, r));
    EXPECT_EQ(r.seq, 412u);
    EXPECT_EQ(r.formats, 6);
    EXPECT_EQ(r.files.count, 3u);
    EXPECT_EQ(r.files.paths, (std::vector<std::string>{"/a", "/b"}));
}

}  // namespace
}  // namespace marlune
