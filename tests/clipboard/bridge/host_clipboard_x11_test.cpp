// The host's clipboard bridge on the test X server, with xclip as the other
// program of the user's desktop.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "clipboard/bridge/host_clipboard.h"
#include "core/json/json_value.h"
#include "core/sessionuser/session_user.h"
#include "platform/clipboard/cf_html.h"
#include "platform/clipboard/clipboard.h"
#include "platform/clipboard/file_uris.h"
#include "tests/testing/result_assertions.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_machine.h"
#include "tests/testing/x_server.h"
// After gtest and our headers: Xlib defines None and other short macros.
#include <X11/Xlib.h>

namespace marlune {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

// A user's host whose clipboard is the display's CLIPBOARD selection.
class HostClipboardX11Test : public ::testing::Test {
  protected:
    void SetUp() override {
        MARLUNE_REQUIRE_X();
        SetProcessIdentityForTesting(ProcessIdentity::kUser);
        machine_ = testing_support::UseTestMachine(dir_.path(), 3, 3);
        clipboard_ = platform::MakeX11Clipboard({.keepSequence = true, .conversionTimeoutMs = 300});
        ASSERT_TRUE(clipboard_);
        host_ = std::make_unique<HostClipboard>(clipboard_);
    }
    void TearDown() override {
        host_.reset();
        if (clipboard_) {
            // Taking the selection back ends any xclip still serving it.
            if (auto open = clipboard_->Open(nullptr)) {
                open->Empty();
            }
        }
        testing_support::LeaveTestMachine();
        SetProcessIdentityForTesting(std::nullopt);
    }

    // xclip copies the bytes as target; waits until the display's change
    // count moved on.
    void XclipCopy(const std::string& bytes, const std::string& target = "UTF8_STRING") {
        const std::string file = dir_ / "in";
        ASSERT_TRUE(WriteFile(file, bytes));
        const uint32_t before = clipboard_->SequenceNumber();
        ASSERT_EQ(xtest::Shell("xclip -selection clipboard -t '" + target + "' -i " + file), 0);
        for (int i = 0; i < 300 && clipboard_->SequenceNumber() == before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(clipboard_->SequenceNumber(), before);
    }
    std::string XclipPaste(const std::string& target) {
        return RunCommand("xclip -selection clipboard -o -t '" + target + "'");
    }
    // Polls as the monitor loop does until an event comes (a scan may
    // announce it one poll later).
    std::string NextEvent() {
        for (int i = 0; i < 100; ++i) {
            if (auto e = host_->poll_clipboard()) {
                return *e;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "<none>";
    }
    // The host handled the display's current contents.
    void ExpectHandledSequence() {
        JsonValue s = ParseJson(host_->clipboard_status_json());
        EXPECT_EQ(JsonGetInt(s, "lastSeq", -1), static_cast<int64_t>(clipboard_->SequenceNumber()));
    }

    TempDir dir_;
    testing_support::TestMachine machine_;
    std::shared_ptr<platform::Clipboard> clipboard_;
    std::unique_ptr<HostClipboard> host_;
};

TEST_F(HostClipboardX11Test, WhatXclipCopiesBecomesOneEventEach) {
    XclipCopy("héllo from xclip");
    EXPECT_EQ(NextEvent(), "{\"type\":\"clipboard-text\",\"text\":\"héllo from xclip\"}");
    ExpectHandledSequence();
    EXPECT_EQ(host_->poll_clipboard(), std::nullopt);
    EXPECT_EQ(host_->read_clipboard_text(), "héllo from xclip");
    XclipCopy("héllo from xclip");  // the same text again is a new copy
    EXPECT_EQ(NextEvent(), "{\"type\":\"clipboard-text\",\"text\":\"héllo from xclip\"}");

    XclipCopy("<p>a picture <img src=\"x.png\"></p>", "text/html");
    EXPECT_EQ(NextEvent(), "{\"type\":\"clipboard-rich\"}");
    ExpectHandledSequence();

    ASSERT_TRUE(WriteFile(dir_ / "copied.txt", "12345"));
    XclipCopy(platform::GnomeCopiedFilesText({dir_ / "copied.txt"}),
              "x-special/gnome-copied-files");
    JsonValue e = ParseJson(NextEvent());
    EXPECT_EQ(JsonGetString(e, "type", ""), "clipboard-files");
    EXPECT_EQ(JsonGetString(e, "name", ""), "copied.txt");
    EXPECT_EQ(JsonGetInt(e, "size", 0), 5);
    ExpectHandledSequence();
    auto download = host_->open_clipboard_file(JsonGetString(e, "token", ""));
    ASSERT_TRUE(download);
    close(download->fd);
}

TEST_F(HostClipboardX11Test, WritesAreReadBackByXclipByteExactAndNotAnnounced) {
    std::string error;
    ASSERT_TRUE(testing_support::Succeeded(host_->write_clipboard_text("plain ✓")));
    EXPECT_EQ(XclipPaste("UTF8_STRING"), "plain ✓");
    EXPECT_EQ(host_->poll_clipboard(), std::nullopt);

    ASSERT_TRUE(testing_support::Succeeded(host_->write_clipboard_html("<b>bold</b>", "bold")));
    EXPECT_EQ(XclipPaste("text/html"), "<b>bold</b>");
    EXPECT_EQ(XclipPaste("HTML Format"), platform::BuildCfHtml("<b>bold</b>"));
    EXPECT_EQ(XclipPaste("UTF8_STRING"), "bold");
    EXPECT_EQ(host_->poll_clipboard(), std::nullopt);

    // A picture uploaded for the clipboard goes on it as a file, as its own
    // PNG bytes and as a bitmap.
    const std::string png = ReadFile(std::string(MARLUNE_SOURCE_DIR) + "/tests/data/tiny.png");
    ReceivedFile up;
    int status = 0;
    ASSERT_TRUE(host_->receive_uploaded_file(
        UploadItem::FromHeaders(
            {.filename = "tiny.png", .transferId = "t1", .destination = "clipboard"}),
        up, error, status))
        << error;
    ASSERT_EQ(write(up.file.Get(), png.data(), png.size()), static_cast<ssize_t>(png.size()));
    up.file.Reset();
    ASSERT_TRUE(testing_support::Succeeded(host_->write_clipboard_files({up.relativePath})));
    EXPECT_EQ(XclipPaste("text/uri-list"), platform::UriListText({up.path}));
    EXPECT_EQ(XclipPaste("x-special/gnome-copied-files"),
              platform::GnomeCopiedFilesText({up.path}));
    EXPECT_EQ(XclipPaste("image/png"), png);
    const std::string bmp = XclipPaste("image/bmp");
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(bmp.size(), 14u + 124u + 4 * 3 * 4);
    EXPECT_EQ(host_->poll_clipboard(), std::nullopt);
    ExpectHandledSequence();
}

// Another program that takes the clipboard and never answers a request for
// its contents; it counts the requests it gets.
class SilentOwner {
  public:
    SilentOwner() {
        thread_ = std::thread([this] { Run(); });
        while (!ready_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~SilentOwner() {
        stop_ = true;
        thread_.join();
    }
    int requests() const { return requests_; }
    bool owns() const { return owns_; }

  private:
    void Run() {
        Display* d = XOpenDisplay(nullptr);
        if (d != nullptr) {
            const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
            const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
            XSetSelectionOwner(d, clipboard, w, CurrentTime);
            XSync(d, False);
            owns_ = XGetSelectionOwner(d, clipboard) == w;
        }
        ready_ = true;
        while (d != nullptr && !stop_) {
            while (XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                if (ev.type == SelectionRequest) {
                    ++requests_;  // and never answered
                }
            }
            pollfd p = {ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, 10);
        }
        if (d != nullptr) {
            XCloseDisplay(d);
        }
    }

    std::thread thread_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> owns_{false};
    std::atomic<int> requests_{0};
};

// Every opening of the clipboard asks the silent owner once and gives up
// after one conversion time-out, so no call holds the host's lock for
// longer; a write waiting behind a poll gets its answer.
TEST_F(HostClipboardX11Test, AnOwnerThatNeverAnswersHoldsTheLockForOneTimeOut) {
    const uint32_t before = clipboard_->SequenceNumber();
    std::optional<SilentOwner> silent;
    silent.emplace();
    ASSERT_TRUE(silent->owns());
    for (int i = 0; i < 300 && clipboard_->SequenceNumber() == before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(clipboard_->SequenceNumber(), before);  // so the poll opens the clipboard
    std::optional<std::string> polled = "<not yet>";
    std::thread poller([&] { polled = host_->poll_clipboard(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const platform::Result<void> wrote = host_->write_clipboard_text("waiting behind the poll");
    poller.join();
    EXPECT_EQ(polled, std::nullopt);
    EXPECT_TRUE(testing_support::FailedWith(wrote, "Windows clipboard is busy."));
    EXPECT_EQ(host_->read_clipboard_text(), "");
    EXPECT_EQ(silent->requests(), 3);  // one for each of the three calls
    EXPECT_NE(host_->clipboard_status_json().find("OpenClipboard non riuscita (errore 1460)"),
              std::string::npos);

    // Once that program is gone the clipboard is the host's to write.
    silent.reset();
    ASSERT_TRUE(testing_support::Succeeded(host_->write_clipboard_text("after")));
    EXPECT_EQ(XclipPaste("UTF8_STRING"), "after");
}

}  // namespace
}  // namespace marlune
