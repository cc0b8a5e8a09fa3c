// The X11 clipboard against xclip, the independent client, on the test X
// server.

#include <gtest/gtest.h>
#include <unistd.h>
// After gtest: Xlib defines None and other short macros.
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clipboard/cf_html.h"
#include "platform/clipboard/clipboard.h"
#include "platform/clipboard/file_uris.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/x_server.h"

namespace marlune::platform {
namespace {

using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

std::string Pattern(size_t n) {
    std::string s(n, 'a');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>('a' + (i * 7 + i / 977) % 26);
    }
    return s;
}

class X11ClipboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MARLUNE_REQUIRE_X();
        host_ = MakeX11Clipboard({.keepSequence = true, .conversionTimeoutMs = 1000});
        ASSERT_TRUE(host_);
    }
    void TearDown() override {
        // Taking the selection back ends any xclip still serving it.
        if (host_) {
            if (auto open = host_->Open(nullptr)) {
                open->Empty();
            }
        }
    }

    // xclip copies the file's bytes as target; waits until the host saw it.
    void XclipCopy(const std::string& bytes, const std::string& target = "UTF8_STRING") {
        const std::string file = dir_ / "in";
        ASSERT_TRUE(WriteFile(file, bytes));
        const uint32_t before = host_->SequenceNumber();
        ASSERT_EQ(xtest::Shell("xclip -selection clipboard -t '" + target + "' -i " + file), 0);
        for (int i = 0; i < 200 && host_->SequenceNumber() == before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(host_->SequenceNumber(), before);
    }

    std::string XclipPaste(const std::string& target) {
        return RunCommand("xclip -selection clipboard -o -t '" + target + "'");
    }

    TempDir dir_;
    std::unique_ptr<Clipboard> host_;
};

TEST_F(X11ClipboardTest, TextCopiedByAnotherClientIsReadWithItsSequence) {
    const uint32_t before = host_->SequenceNumber();
    XclipCopy("hello from xclip ✓");
    const uint32_t seq = host_->SequenceNumber();
    EXPECT_EQ(seq, before + 1);
    auto open = host_->Open(nullptr);
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->IsAvailable(ClipboardFormat::kText));
    EXPECT_FALSE(open->IsAvailable(ClipboardFormat::kFileList));
    EXPECT_GE(open->CountFormats(), 1);
    EXPECT_EQ(open->GetData(ClipboardFormat::kText), "hello from xclip ✓");
    open.reset();

    // Another process of the display reads the same number.
    auto other = MakeX11Clipboard({});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->SequenceNumber(), seq);

    // The same text copied again is a new change.
    XclipCopy("hello from xclip ✓");
    EXPECT_EQ(host_->SequenceNumber(), seq + 1);
}

TEST_F(X11ClipboardTest, FilesAndHtmlCopiedByAnotherClient) {
    XclipCopy("copy\nfile:///tmp/a%20b.txt\nfile:///tmp/c", "x-special/gnome-copied-files");
    auto open = host_->Open(nullptr);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->GetFiles(), (std::vector<std::string>{"/tmp/a b.txt", "/tmp/c"}));
    open.reset();

    XclipCopy("<p>hi <img src=x></p>", "text/html");
    open = host_->Open(nullptr);
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->IsAvailable(ClipboardFormat::kHtml));
    auto html = open->GetData(ClipboardFormat::kHtml);
    ASSERT_TRUE(html);
    EXPECT_EQ(ReadCfHtmlFragment(*html), "<p>hi <img src=x></p>");
}

TEST_F(X11ClipboardTest, WrittenFormatsAreReadBackByteExact) {
    const std::string png = ReadFile(std::string(MARLUNE_SOURCE_DIR) + "/tests/data/tiny.png");
    ASSERT_FALSE(png.empty());
    const std::vector<std::string> files = {"/tmp/one file.txt", "/tmp/two"};
    const uint32_t before = host_->SequenceNumber();
    {
        auto open = host_->Open(nullptr);
        ASSERT_TRUE(open);
        ASSERT_TRUE(open->Empty());
        ASSERT_TRUE(open->SetData(ClipboardFormat::kText, "plain ✓"));
        ASSERT_TRUE(open->SetData(ClipboardFormat::kHtml, BuildCfHtml("<b>bold</b>")));
        ASSERT_TRUE(open->SetFiles(files));
        ASSERT_TRUE(open->SetData(ClipboardFormat::kPng, png));
    }
    // Our own write counts once, at once.
    EXPECT_EQ(host_->SequenceNumber(), before + 1);
    EXPECT_EQ(XclipPaste("UTF8_STRING"), "plain ✓");
    EXPECT_EQ(XclipPaste("text/plain;charset=utf-8"), "plain ✓");
    EXPECT_EQ(XclipPaste("text/html"), "<b>bold</b>");
    EXPECT_EQ(XclipPaste("HTML Format"), BuildCfHtml("<b>bold</b>"));
    EXPECT_EQ(XclipPaste("text/uri-list"), UriListText(files));
    EXPECT_EQ(XclipPaste("x-special/gnome-copied-files"), GnomeCopiedFilesText(files));
    EXPECT_EQ(XclipPaste("image/png"), png);
    const std::string targets = XclipPaste("TARGETS");
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    EXPECT_EQ(host_->SequenceNumber(), before + 1);  // reads change nothing
}

TEST_F(X11ClipboardTest, LargeTextCrossesInPiecesBothWays) {
    const std::string big = Pattern(5 * 1024 * 1024);
    XclipCopy(big);
    {
        auto open = host_->Open(nullptr);
        ASSERT_TRUE(open);
        auto text = open->GetData(ClipboardFormat::kText);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->size(), big.size());
        EXPECT_TRUE(*text == big);
    }
    const std::string mine = Pattern(5 * 1024 * 1024 + 3).substr(3);
    {
        auto open = host_->Open(nullptr);
        ASSERT_TRUE(open);
        ASSERT_TRUE(open->Empty());
        ASSERT_TRUE(open->SetData(ClipboardFormat::kText, mine));
    }
    const std::string back = XclipPaste("UTF8_STRING");
    EXPECT_EQ(back.size(), mine.size());
    EXPECT_TRUE(back == mine);
}

// A client that takes the selection and never answers a conversion.
class SilentOwner {
  public:
    SilentOwner() {
        d_ = XOpenDisplay(nullptr);
        if (d_ == nullptr) {
            return;
        }
        w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d_, XInternAtom(d_, "CLIPBOARD", False), w_, CurrentTime);
        XSync(d_, False);
    }
    ~SilentOwner() {
        if (d_ != nullptr) {
            XCloseDisplay(d_);
        }
    }

  private:
    Display* d_ = nullptr;
    Window w_ = 0;
};

TEST_F(X11ClipboardTest, AnOwnerThatNeverAnswersTimesOut) {
    auto reader = MakeX11Clipboard({.conversionTimeoutMs = 200});
    ASSERT_TRUE(reader);
    SilentOwner silent;
    const auto start = std::chrono::steady_clock::now();
    uint32_t error = 0;
    EXPECT_EQ(reader->Open(&error), nullptr);
    EXPECT_EQ(error, 1460u);  // ERROR_TIMEOUT
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(2));
}

}  // namespace
}  // namespace marlune::platform
