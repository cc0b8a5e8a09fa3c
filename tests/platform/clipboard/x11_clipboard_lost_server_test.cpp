// The clipboard while the X server goes away under it (as at a logout): the
// host must still be able to close it and end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/clipboard/clipboard.h"
#include "tests/testing/private_x_server.h"

namespace marlune {
namespace {

using platform::ClipboardFormat;
using testing_support::PrivateXServer;

// Far more than closing a clipboard takes, far less than ctest's time-out.
constexpr auto kCloseWait = std::chrono::seconds(30);

TEST(LostXServer, AClipboardThatOwnsTheSelectionClosesOnceTheServerIsGone) {
    if (const char* why = PrivateXServer::WhyUnavailable())
        GTEST_SKIP() << why;
    PrivateXServer server;
    const std::string display = server.Start();
    ASSERT_FALSE(display.empty()) << "private X server did not start";

    platform::X11ClipboardOptions options;
    options.display = display;
    options.keepSequence = true;  // as the host keeps it
    std::unique_ptr<platform::Clipboard> clipboard = platform::MakeX11Clipboard(options);
    ASSERT_TRUE(clipboard);
    {
        uint32_t error = 0;
        auto opened = clipboard->Open(&error);
        ASSERT_TRUE(opened) << error;
        ASSERT_TRUE(opened->Empty());
        ASSERT_TRUE(opened->SetData(ClipboardFormat::kText, "held by the host"));
    }

    server.Stop();
    // A reader on another thread, as the host's monitor polls, meets the
    // loss first.
    std::thread([&] {
        uint32_t error = 0;
        clipboard->Open(&error);
    }).join();

    // A clipboard that hangs here would hang the host's shutdown for good,
    // so it is closed on a thread of its own and waited for.
    auto closed = std::async(std::launch::async, [&] { clipboard.reset(); });
    if (closed.wait_for(kCloseWait) != std::future_status::ready) {
        std::fprintf(stderr, "closing the clipboard hung on the lost server\n");
        std::fflush(stderr);
        _exit(1);
    }
}

}  // namespace
}  // namespace marlune
