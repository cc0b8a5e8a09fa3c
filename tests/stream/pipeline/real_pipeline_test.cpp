// The pipeline for real: a minute of the test X server, repainted all along,
// through the capture object and libx264; the stream decodes strictly, holds
// exactly the access units the pipeline counted, is paced by the frame rate
// and shows every repaint.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "stream/pipeline/video_pipeline.h"
#include "tests/stream/encode/test_media.h"
#include "tests/stream/pipeline/system_pipeline_delegate.h"
#include "tests/testing/x_server.h"

namespace marlune {
namespace {

// The system environment with the video log kept in memory.
class RecordingEnvironment : public test::SystemPipelineDelegate {
  public:
    std::mutex mutex;
    std::vector<std::string> lines;

    void Log(const std::string& line) override {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
};

// Mean level of every decoded picture, one per access unit.
std::vector<double> DecodedLevels(const std::string& stream, const std::string& folder) {
    constexpr int kSide = 8;
    const std::string raw = folder + "/levels.gray";
    const auto r =
        test::RunCommand("ffmpeg -hide_banner -nostdin -v error -i '" + stream +
                         "' -fps_mode passthrough -vf scale=" + std::to_string(kSide) + ":" +
                         std::to_string(kSide) + " -f rawvideo -pix_fmt gray -y '" + raw + "'");
    std::vector<double> levels;
    if (r.exitCode != 0)
        return levels;
    const auto bytes = test::ReadFile(raw);
    for (size_t at = 0; at + kSide * kSide <= bytes.size(); at += kSide * kSide) {
        double sum = 0;
        for (size_t i = 0; i < kSide * kSide; ++i)
            sum += bytes[at + i];
        levels.push_back(sum / (kSide * kSide));
    }
    return levels;
}

// Repaints the whole desktop in turn with colours of clearly different
// brightness. After each paint it waits for three more access units, so that
// at least two captures began after the paint had reached the server: such a
// paint is certain to be in the stream. It never waits on time alone, so a
// slow machine makes fewer paints, not wrong counts.
class Painter {
  public:
    explicit Painter(const int& delivered, std::mutex& mutex, std::condition_variable& cv)
        : delivered_(delivered), mutex_(mutex), cv_(cv), thread_([this] { Run(); }) {}
    ~Painter() { Stop(); }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    // Paints known to have reached the stream.
    int Confirmed() const { return confirmed_; }

  private:
    void Run() {
        static const char* const kColours[] = {"#203040", "#406080", "#a0a0a0", "#e0c060"};
        for (int i = 0;; ++i) {
            xtest::Shell(std::string("xsetroot -solid '") + kColours[i % 4] + "'");
            std::unique_lock<std::mutex> lock(mutex_);
            const int after = delivered_ + 3;
            cv_.wait_for(lock, std::chrono::seconds(10),
                         [&] { return stop_ || delivered_ >= after; });
            if (stop_)
                return;
            if (delivered_ >= after)
                ++confirmed_;
            // A few frame intervals of a still picture between paints.
            if (cv_.wait_for(lock, std::chrono::milliseconds(200), [&] { return stop_; }))
                return;
        }
    }

    const int& delivered_;
    std::mutex& mutex_;
    std::condition_variable& cv_;
    bool stop_ = false;
    int confirmed_ = 0;
    std::thread thread_;
};

TEST(RealVideoPipeline, AMinuteOfTheRepaintedTestDisplayDecodes) {
    MARLUNE_REQUIRE_X();
    const auto displays = EnumerateDisplays();
    ASSERT_FALSE(displays.empty());
    auto env = std::make_shared<RecordingEnvironment>();
    auto status = std::make_shared<StreamStatus>();
    status->fps = 30;

    std::mutex mutex;
    std::condition_variable deliveredChanged;
    std::vector<uint8_t> stream;
    std::vector<uint32_t> timestamps;
    int delivered = 0;
    bool firstWasKey = false;
    std::atomic<int> fatal{0};
    PipelineCallbacks callbacks;
    callbacks.onEncodedFrame = [&](const EncodedFrame& f, uint32_t rtpTimestamp) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (delivered == 0)
                firstWasKey = f.keyframe;
            ++delivered;
            stream.insert(stream.end(), f.data, f.data + f.size);
            timestamps.push_back(rtpTimestamp);
        }
        deliveredChanged.notify_all();
    };
    callbacks.onFatal = [&] { ++fatal; };

    // The screen is this test's alone (its resource lock), so it may paint.
    int confirmed = 0;
    {
        VideoPipeline pipeline(displays[0], status, EncoderCodec::kH264, 0, kNoLevel, 4000000,
                               callbacks, env);
        Painter painter(delivered, mutex, deliveredChanged);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        painter.Stop();
        confirmed = painter.Confirmed();
    }

    EXPECT_EQ(fatal.load(), 0);
    ASSERT_GT(delivered, 100);
    EXPECT_TRUE(firstWasKey);
    EXPECT_EQ(status->framesEncoded, delivered);
    // Both names are libx264 here: the adapter slot for device pictures, the
    // software transform for pictures in memory.
    EXPECT_TRUE(status->encoderName == "h264_mf" || status->encoderName == "h264_mf_software")
        << status->encoderName;
    test::TempDir dir;
    const std::string file = dir.File("desktop.h264");
    test::WriteFile(file, stream);
    std::string output;
    EXPECT_EQ(test::StrictlyDecodedFrames(file, &output), delivered) << output;

    // Paced: the 90 kHz timestamps rise, and no second of them holds more
    // frames than the rate allows. Each frame waits for the deadline the one
    // before it set, a deadline one interval past the previous deadline, so a
    // second spans at most the rate plus the two frames at its ends.
    const uint32_t second = 90000;
    size_t first = 0;
    for (size_t i = 1; i < timestamps.size(); ++i) {
        EXPECT_GT(static_cast<int32_t>(timestamps[i] - timestamps[i - 1]), 0) << "frame " << i;
        while (timestamps[i] - timestamps[first] >= second)
            ++first;
        EXPECT_LE(static_cast<int>(i - first + 1), status->fps.load() + 2) << "frame " << i;
    }

    // New pictures, not only repeats of one: every confirmed paint shows as a
    // change of brightness from the picture before it.
    ASSERT_GE(confirmed, 4) << "every colour was painted";
    const auto levels = DecodedLevels(file, dir.Path());
    ASSERT_EQ(static_cast<int>(levels.size()), delivered);
    int changes = 0;
    for (size_t i = 1; i < levels.size(); ++i)
        changes += std::fabs(levels[i] - levels[i - 1]) > 12.0;
    EXPECT_GE(changes, confirmed - 1);
    std::lock_guard<std::mutex> lock(env->mutex);
    ASSERT_FALSE(env->lines.empty());
    EXPECT_EQ(env->lines[0].rfind("cattura aperta: modalita=", 0), 0u) << env->lines[0];
}

// A switch to the test server's second monitor opens its capture and an
// encoder at once, before that capture has delivered any picture.
TEST(RealVideoPipeline, ASwitchToTheSecondMonitorStreamsIt) {
    MARLUNE_REQUIRE_X();
    xtest::XLayoutGuard layout;
    const auto displays = EnumerateDisplays();
    ASSERT_GE(displays.size(), 2u);
    auto env = std::make_shared<RecordingEnvironment>();
    auto status = std::make_shared<StreamStatus>();
    status->fps = 30;
    std::mutex mutex;
    std::condition_variable delivered;
    int frames = 0;
    PipelineCallbacks callbacks;
    callbacks.onEncodedFrame = [&](const EncodedFrame&, uint32_t) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++frames;
        }
        delivered.notify_all();
    };
    auto waitFrames = [&](int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return delivered.wait_for(lock, std::chrono::seconds(20), [&] { return frames >= n; });
    };
    VideoPipeline pipeline(displays[0], status, EncoderCodec::kH264, 0, kNoLevel, 4000000,
                           callbacks, env);
    ASSERT_TRUE(waitFrames(1));
    ASSERT_TRUE(pipeline.RequestDisplaySwitch(displays[1]));
    int before = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        before = frames;
    }
    // A repaint makes sure the new display has something new to send.
    xtest::Shell("xsetroot -solid '#406080'");
    EXPECT_TRUE(waitFrames(before + 1));
    std::lock_guard<std::mutex> statusLock(status->mutex);
    EXPECT_EQ(status->width, displays[1].rect.right - displays[1].rect.left);
    EXPECT_EQ(status->height, displays[1].rect.bottom - displays[1].rect.top);
    EXPECT_EQ(status->lastError, "");
}

}  // namespace
}  // namespace marlune
