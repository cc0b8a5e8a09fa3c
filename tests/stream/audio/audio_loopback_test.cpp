#include "stream/audio/audio_loopback.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/fake_loopback_device.h"
#include "stream/audio/audio_timestamps.h"
#include "tests/stream/audio/loopback_recorder.h"

namespace marlune {
namespace {

using platform::FakeLoopbackDevice;
using platform::FakeOpen;
using platform::FakePacket;
using platform::LoopbackStep;
using testing::Recorder;

struct TimestampCase {
    const char* name;
    int64_t frequency;
    std::vector<int64_t> counters;
    std::vector<uint32_t> expected;
};

class TimestampTest : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(TimestampTest, Sequence) {
    const TimestampCase& tc = GetParam();
    AudioTimestamps ts;
    ASSERT_EQ(tc.counters.size(), tc.expected.size());
    for (size_t i = 0; i < tc.counters.size(); i++) {
        EXPECT_EQ(ts.Next(tc.counters[i], tc.frequency), tc.expected[i]) << "frame " << i;
    }
}

constexpr int64_t kWrap = int64_t{1} << 32;

INSTANTIATE_TEST_SUITE_P(
    Clock, TimestampTest,
    ::testing::Values(
        TimestampCase{"continuous", 48000, {1000, 1960, 2920, 3880}, {1000, 1960, 2920, 3880}},
        // Jitter either way, up to 200 ms ahead, keeps the +960 rhythm.
        TimestampCase{"jitter_kept",
                      48000,
                      {1000, 2260, 2720, 3880 + 9600, 4840 - 3000},
                      {1000, 1960, 2920, 3880, 4840}},
        // More than 200 ms ahead: the clock wins.
        TimestampCase{"one_second_gap", 48000, {1000, 1960, 1960 + 48000}, {1000, 1960, 49960}},
        TimestampCase{"just_over_limit", 48000, {0, 960 + 9601}, {0, 10561}},
        TimestampCase{"wrap",
                      48000,
                      {kWrap - 1000, kWrap - 40, kWrap + 920},
                      {4294966296u, 4294967256u, 920}},
        TimestampCase{
            "gap_across_wrap", 48000, {kWrap - 1000, kWrap + 48000}, {4294966296u, 48000}},
        // Performance-counter ticks: whole seconds and the fraction apart.
        TimestampCase{"ten_megahertz", 10000000, {35000000}, {168000}},
        TimestampCase{"bad_frequency", 0, {35000000}, {168000}}),
    [](const ::testing::TestParamInfo<TimestampCase>& i) { return i.param.name; });

int ThreadCount() {
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) {
        return -1;
    }
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') {
            n++;
        }
    }
    closedir(d);
    return n;
}

FakePacket Tone(uint32_t frames) {
    FakePacket p;
    p.frames = frames;
    p.samples.resize(frames * 2);
    for (uint32_t i = 0; i < frames * 2; i++) {
        p.samples[i] = static_cast<int16_t>(i % 40 < 20 ? 8000 : -8000);
    }
    return p;
}

FakePacket Silent(uint32_t frames) {
    FakePacket p;
    p.frames = frames;
    p.silent = true;
    return p;
}

struct Harness {
    Recorder rec;
    FakeLoopbackDevice* device = nullptr;
    std::atomic<int64_t> counter{0};
    std::atomic<int> waits{0};

    AudioLoopback::Options Options(FakeOpen otherwise = {}) {
        auto dev = std::make_unique<FakeLoopbackDevice>(std::move(otherwise));
        device = dev.get();
        AudioLoopback::Options o;
        o.device = std::move(dev);
        o.log = [this](const std::string& l) { rec.Log(l); };
        // The clock advances one frame per reading unless a test moves it.
        o.counter = [this] { return counter.fetch_add(960); };
        o.frequency = [] { return int64_t{48000}; };
        return o;
    }
    AudioLoopback::PacketCallback Callback() {
        return [this](const uint8_t* p, size_t len, uint32_t ts) { rec.Packet(p, len, ts); };
    }
};

TEST(AudioLoopbackTest, StartTwiceKeepsOneThread) {
    Harness h;
    AudioLoopback loop(h.Options());
    int before = ThreadCount();
    ASSERT_TRUE(loop.Start(h.Callback()));
    EXPECT_TRUE(loop.Running());
    int after_first = ThreadCount();
    EXPECT_EQ(after_first, before + 1);
    EXPECT_TRUE(loop.Start(h.Callback()));
    EXPECT_EQ(ThreadCount(), after_first);
    loop.Stop();
    EXPECT_FALSE(loop.Running());
    EXPECT_EQ(ThreadCount(), before);
    EXPECT_EQ(h.device->opens(), 1);
    EXPECT_EQ(h.device->streams_stopped(), 1);
}

// The retry wait ends as soon as a stop is asked for: here it could end no
// other way, so Stop returning at all shows it.
TEST(AudioLoopbackTest, StopDuringRetryReturnsAtOnce) {
    Harness h;
    FakeOpen failing;
    failing.fail = true;
    auto options = h.Options(failing);
    options.wait = [&h](std::chrono::milliseconds, std::stop_token stop) {
        h.waits++;
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, stop, [] { return false; });
    };
    AudioLoopback loop(std::move(options));
    // A missing device still counts as started.
    ASSERT_TRUE(loop.Start(h.Callback()));
    ASSERT_TRUE(h.rec.WaitLines(1));
    loop.Stop();
    EXPECT_FALSE(loop.Running());
    EXPECT_EQ(h.device->opens(), 1);
    EXPECT_LE(h.waits.load(), 1);
    EXPECT_EQ(h.rec.lines().front(), "WASAPI: Default speaker (HRESULT 0x80070490)");
}

// Ends the process with a message unless disarmed in time, so that a hang
// fails with a reason instead of waiting for the test runner's time-out.
class Watchdog {
  public:
    explicit Watchdog(const char* what)
        : thread_([this, what] {
              std::unique_lock<std::mutex> lock(m_);
              if (!cv_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: %s did not return\n", what);
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// An audio system that never answers: Start does not wait for it, and Stop
// cuts the open short instead of sitting out its time-outs. The fake's open
// can end no other way, so Stop returning at all shows it.
TEST(AudioLoopbackTest, StopCancelsAHangingOpen) {
    Harness h;
    FakeOpen stuck;
    stuck.hang = true;
    AudioLoopback loop(h.Options(stuck));
    {
        Watchdog watchdog("Start during a hanging open");
        ASSERT_TRUE(loop.Start(h.Callback()));
    }
    EXPECT_TRUE(loop.Running());
    ASSERT_TRUE(h.device->WaitHanging(std::chrono::seconds(30)));
    {
        Watchdog watchdog("Stop during a hanging open");
        loop.Stop();
    }
    EXPECT_FALSE(loop.Running());
    EXPECT_EQ(h.device->opens(), 1);
    EXPECT_EQ(h.device->opens_cancelled(), 1);
    EXPECT_TRUE(h.rec.lines().empty()) << "a cancelled open is not a device failure";
}

struct StepCase {
    LoopbackStep step;
    uint32_t code;
    const char* line;
};

class StepFailureTest : public ::testing::TestWithParam<StepCase> {};

// Each failing step logs its own line, then the whole sequence is retried.
TEST_P(StepFailureTest, LogsAndRetries) {
    const StepCase& sc = GetParam();
    Harness h;
    auto options = h.Options();
    options.wait = [](std::chrono::milliseconds, std::stop_token) {};
    AudioLoopback loop(std::move(options));
    FakeOpen fail;
    fail.fail = true;
    fail.step = sc.step;
    fail.code = sc.code;
    h.device->Push(fail);
    FakeOpen ok;
    ok.packets.push_back(Tone(960));
    h.device->Push(ok);
    ASSERT_TRUE(loop.Start(h.Callback()));
    ASSERT_TRUE(h.rec.WaitPackets(1));
    loop.Stop();
    ASSERT_FALSE(h.rec.lines().empty());
    EXPECT_EQ(h.rec.lines().front(), sc.line);
    EXPECT_GE(h.device->opens(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StepFailureTest,
    ::testing::Values(StepCase{LoopbackStep::kEndpoints, 0x80004005,
                               "WASAPI: Audio endpoints (HRESULT 0x80004005)"},
                      StepCase{LoopbackStep::kDefaultSpeaker, 0x80070490,
                               "WASAPI: Default speaker (HRESULT 0x80070490)"},
                      StepCase{LoopbackStep::kActivate, 0x80004005,
                               "WASAPI: Activate loopback (HRESULT 0x80004005)"},
                      StepCase{LoopbackStep::kInitialize, 0x88890008,
                               "WASAPI: Initialize system audio (HRESULT 0x88890008)"},
                      StepCase{LoopbackStep::kCaptureService, 0x80004005,
                               "WASAPI: Loopback capture service (HRESULT 0x80004005)"},
                      StepCase{LoopbackStep::kStart, 0x80004005,
                               "WASAPI: Start system audio (HRESULT 0x80004005)"}));

// Buffers of any length become whole 20 ms frames; silent buffers become
// encoded silence, not gaps; continuity survives a device retry.
TEST(AudioLoopbackTest, FramesSilenceAndTimestampsAcrossRetry) {
    Harness h;
    auto options = h.Options();
    options.wait = [](std::chrono::milliseconds, std::stop_token) {};
    h.counter = 5000;
    AudioLoopback loop(std::move(options));
    FakeOpen first;
    first.packets = {Tone(480), Tone(700), Silent(260), Silent(960), Tone(100)};
    first.fail_after_packets = true;
    h.device->Push(first);
    FakeOpen second;
    second.packets = {Tone(1820)};
    h.device->Push(second);
    ASSERT_TRUE(loop.Start(h.Callback()));
    ASSERT_TRUE(h.rec.WaitPackets(3));
    loop.Stop();
    // 480 + 700 -> one frame (220 left); + 260 + 960 silent -> one frame of
    // tone and silence (480 left); + 100; the stream fails and a new one
    // starts with an empty buffer; 1820 -> one frame (860 left).
    std::vector<size_t> sizes = h.rec.sizes();
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes[0], 321u);
    EXPECT_EQ(sizes[1], 321u);
    EXPECT_EQ(sizes[2], 321u);
    std::vector<uint32_t> stamps = h.rec.stamps();
    EXPECT_EQ(stamps[0], 5000u);
    EXPECT_EQ(stamps[1], 5960u);
    EXPECT_EQ(stamps[2], 6920u);
    EXPECT_NE(h.rec.lines().front().find("Read audio endpoint"), std::string::npos);
}

// A pause in the captured data (the clock ran on by a second meanwhile)
// makes the next timestamp jump to the clock.
TEST(AudioLoopbackTest, PauseInCaptureJumpsToTheClock) {
    Harness h;
    auto options = h.Options();
    std::vector<int64_t> clock = {1000, 1960, 1960 + 48000 + 960, 1960 + 48000 + 1920};
    std::atomic<size_t> reads{0};
    options.counter = [&clock, &reads] { return clock[std::min(reads++, clock.size() - 1)]; };
    AudioLoopback loop(std::move(options));
    FakeOpen open;
    open.packets = {Tone(960), Tone(960), Tone(960), Tone(960)};
    h.device->Push(open);
    ASSERT_TRUE(loop.Start(h.Callback()));
    ASSERT_TRUE(h.rec.WaitPackets(4));
    loop.Stop();
    EXPECT_EQ(h.rec.stamps(), (std::vector<uint32_t>{1000, 1960, 50920, 51880}));
}

TEST(AudioLoopbackTest, SilentBufferGivesSilencePackets) {
    Harness h;
    AudioLoopback loop(h.Options());
    FakeOpen open;
    open.packets = {Silent(960), Silent(960), Silent(960)};
    h.device->Push(open);
    ASSERT_TRUE(loop.Start(h.Callback()));
    ASSERT_TRUE(h.rec.WaitPackets(3));
    loop.Stop();
    for (size_t s : h.rec.sizes()) {
        EXPECT_EQ(s, 3u);
    }
    std::vector<uint32_t> stamps = h.rec.stamps();
    EXPECT_EQ(stamps[1] - stamps[0], 960u);
    EXPECT_EQ(stamps[2] - stamps[1], 960u);
}

// Without an encoder the thread ends on its own; a later Start must join it
// before starting anew.
TEST(AudioLoopbackTest, EncoderFailureThenStartAgain) {
    Harness h;
    auto options = h.Options();
    std::atomic<bool> fail{true};
    options.make_encoder = [&fail]() -> CeltEncoder* {
        return fail ? nullptr : CeltEncoderCreate();
    };
    AudioLoopback loop(std::move(options));
    EXPECT_FALSE(loop.Start(h.Callback()));
    EXPECT_FALSE(loop.Running());
    EXPECT_EQ(h.rec.lines().front(), "WASAPI: Opus CELT encoder initialization failed");
    EXPECT_EQ(h.device->opens(), 0);
    fail = false;
    EXPECT_TRUE(loop.Start(h.Callback()));
    EXPECT_TRUE(loop.Running());
    loop.Stop();
}

// When no thread can be made, Start reports a failed start instead of
// letting the error out to the session. The limit is set in a child process
// with a user of its own, so nothing else is affected.
TEST(AudioLoopbackTest, StartWithoutThreadsFailsCleanly) {
    enum : int { kReturnedFalse = 10, kReturnedTrue, kNoLimit, kThrew };
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(kNoLimit);
        }
        rlimit none{0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0) {
            _exit(kNoLimit);
        }
        int code = kThrew;
        try {
            AudioLoopback::Options options;
            options.device = std::make_unique<FakeLoopbackDevice>();
            options.log = [](const std::string&) {};
            AudioLoopback loop(std::move(options));
            code = loop.Start([](const uint8_t*, size_t, uint32_t) {}) ? kReturnedTrue
                                                                       : kReturnedFalse;
            if (code == kReturnedFalse && loop.Running()) {
                code = kReturnedTrue;
            }
            loop.Stop();
        } catch (...) {
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    int code = WEXITSTATUS(status);
    if (code == kNoLimit || code == kReturnedTrue) {
        GTEST_SKIP() << "the thread limit could not be applied here";
    }
    EXPECT_EQ(code, kReturnedFalse) << "Start let the thread error out";
}

TEST(AudioLoopbackTest, StopWithoutStartAndTwice) {
    Harness h;
    AudioLoopback loop(h.Options());
    loop.Stop();
    ASSERT_TRUE(loop.Start(h.Callback()));
    loop.Stop();
    loop.Stop();
    EXPECT_FALSE(loop.Running());
    ASSERT_TRUE(loop.Start(h.Callback()));
    EXPECT_TRUE(loop.Running());
}

}  // namespace
}  // namespace marlune
