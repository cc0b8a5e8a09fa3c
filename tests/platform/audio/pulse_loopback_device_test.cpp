#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/audio/loopback_device.h"
#include "tests/testing/pulse_daemon.h"

namespace marlune::platform {
namespace {

using testing_support::PulseServerOverride;

TEST(PulseLoopbackDeviceTest, NoServerFailsAtTheFirstStep) {
    PulseServerOverride server("unix:/tmp/no-such-pulse-" + std::to_string(::getpid()));
    auto device = CreatePulseLoopbackDevice();
    LoopbackStep step = LoopbackStep::kStart;
    uint32_t code = 0;
    EXPECT_EQ(device->Open(&step, &code, {}), nullptr);
    EXPECT_EQ(step, LoopbackStep::kEndpoints);
    EXPECT_NE(code, kAudioOk);
    EXPECT_NE(code, kAudioCancelled);
}

// A server that takes the connection and never answers: the open waits for
// it until a stop is requested, and then ends with the cancelled code (not
// the failure its own time-out would give).
TEST(PulseLoopbackDeviceTest, StopEndsTheWaitForASilentServer) {
    std::string path = "/tmp/silent-pulse-" + std::to_string(::getpid());
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ::unlink(path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    PulseServerOverride server("unix:" + path);

    auto device = CreatePulseLoopbackDevice();
    LoopbackStep step = LoopbackStep::kStart;
    uint32_t code = 0;
    std::unique_ptr<LoopbackStream> stream;
    std::stop_source stop;
    std::thread opener([&] { stream = device->Open(&step, &code, stop.get_token()); });
    // Once the client is connected it can only be waiting for the answer.
    pollfd pfd{listener, POLLIN, 0};
    bool connected = ::poll(&pfd, 1, 30000) == 1;
    int conn = connected ? ::accept(listener, nullptr, nullptr) : -1;
    stop.request_stop();
    opener.join();
    EXPECT_TRUE(connected);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(step, LoopbackStep::kEndpoints);
    EXPECT_EQ(code, kAudioCancelled);
    if (conn >= 0) {
        ::close(conn);
    }
    ::close(listener);
    ::unlink(path.c_str());
}
// The null sink's monitor delivers audio continuously, silence included
// (other tests may be playing into the same sink meanwhile).
TEST(PulseLoopbackDeviceTest, ReadsFromTheDefaultSinkMonitor) {
    if (std::getenv("PULSE_SERVER") == nullptr) {
        GTEST_SKIP() << "PULSE_SERVER is not set (scripts/services/pulseaudio.sh starts a daemon)";
    }
    auto device = CreatePulseLoopbackDevice();
    LoopbackStep step = LoopbackStep::kEndpoints;
    uint32_t code = 0;
    auto stream = device->Open(&step, &code, {});
    ASSERT_NE(stream, nullptr) << "failed at step " << static_cast<int>(step) << " code " << code;
    EXPECT_EQ(code, kAudioOk);
    uint64_t total = 0;
    for (int i = 0; i < 2000 && total < 48000 / 5; i++) {
        uint32_t frames = 0;
        ASSERT_EQ(stream->NextPacketSize(&frames), kAudioOk);
        if (frames == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            continue;
        }
        const int16_t* data = nullptr;
        bool silent = false;
        uint32_t got = 0;
        ASSERT_EQ(stream->GetBuffer(&data, &got, &silent), kAudioOk);
        EXPECT_EQ(got, frames);
        EXPECT_TRUE(silent || data != nullptr);
        ASSERT_EQ(stream->ReleaseBuffer(got), kAudioOk);
        total += got;
    }
    EXPECT_GE(total, 48000u / 5);
    stream->Stop();
}

}  // namespace
}  // namespace marlune::platform
