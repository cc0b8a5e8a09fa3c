// The pipeline thread on a fake clock: refresh intervals on a still screen,
// keyframes on request and on schedule, the failure count, display switches
// with their timeouts, encoder fallbacks and rate changes.

#include "stream/pipeline/video_pipeline.h"

#include <gtest/gtest.h>

#include <future>

#include "stream/pipeline/keyframe_schedule.h"
#include "tests/stream/pipeline/fake_pipeline_environment.h"

namespace marlune {
namespace {

using test::CaptureScript;
using test::ChangesEvery;
using test::EncodeCall;
using test::EncoderOpen;
using test::EncoderScript;
using test::FakePipelineEnvironment;
using test::NoChanges;

constexpr int64_t kStartUs = 1000000;

DisplayInfo Display(const std::string& id, DisplayRect rect) {
    DisplayInfo d;
    d.id = id;
    d.deviceName = "\\\\.\\" + id;
    d.rect = rect;
    return d;
}

const DisplayInfo kDisplayA = Display("DISPLAY1", {0, 0, 1920, 1080});
const DisplayInfo kDisplayB = Display("DISPLAY2", {1920, 0, 3200, 1024});

class VideoPipelineTest : public ::testing::Test {
  protected:
    VideoPipelineTest() {
        env_->displays = {kDisplayA, kDisplayB};
        status_->fps = 30;
    }

    void Start(const DisplayInfo& display = kDisplayA) {
        PipelineCallbacks callbacks;
        callbacks.onEncodedFrame = [this](const EncodedFrame&, uint32_t ts) {
            std::lock_guard<std::mutex> lock(env_->mutex);
            delivered_.push_back(ts);
        };
        callbacks.onDisplayRectChanged = [this](const DisplayRect& r) {
            std::lock_guard<std::mutex> lock(env_->mutex);
            rects_.push_back(r);
        };
        callbacks.onFatal = [this] { ++fatal_; };
        callbacks.onCursorEmbedded = [this](bool on) {
            std::lock_guard<std::mutex> lock(env_->mutex);
            notices_.push_back(on ? "embedded" : "not embedded");
        };
        callbacks.onCursorShape = [this](const std::string& shape) {
            std::lock_guard<std::mutex> lock(env_->mutex);
            notices_.push_back("shape " + shape);
        };
        callbacks.onActiveDisplay = [this](const std::string& id) {
            std::lock_guard<std::mutex> lock(env_->mutex);
            notices_.push_back("active " + id);
        };
        pipeline_ = std::make_unique<VideoPipeline>(display, status_, EncoderCodec::kH264, 0,
                                                    level_, 4000000, callbacks, env_);
    }

    void HoldAt(int64_t us) { env_->holdAtUs = us; }
    bool WaitHeld() {
        return env_->WaitFor(
            [this] { return env_->nowUs.load() >= env_->holdAtUs.load() && env_->holding.load(); });
    }
    std::vector<EncodeCall> Encodes() {
        std::lock_guard<std::mutex> lock(env_->mutex);
        return env_->encodes;
    }

    std::shared_ptr<FakePipelineEnvironment> env_ = std::make_shared<FakePipelineEnvironment>();
    std::shared_ptr<StreamStatus> status_ = std::make_shared<StreamStatus>();
    std::unique_ptr<VideoPipeline> pipeline_;
    std::atomic<int> fatal_{0};
    std::vector<uint32_t> delivered_;
    std::vector<DisplayRect> rects_;
    std::vector<std::string> notices_;
    int level_ = kNoLevel;  // the level the viewer's answer agreed on
};

TEST(RefreshInterval, FollowsTheRepeatCounter) {
    const std::pair<int, int> cases[] = {{7, 35},  {6, 35},  {5, 50},  {4, 70},  {3, 95},
                                         {2, 120}, {1, 150}, {0, 250}, {-3, 250}};
    for (const auto& [counter, ms] : cases)
        EXPECT_EQ(RefreshIntervalMs(counter), ms) << counter;
    EXPECT_EQ(JoinEncoderNames({}), "nessuno");
    EXPECT_EQ(JoinEncoderNames({"h264_mf", "h264_mf (GPU 1)"}), "h264_mf,h264_mf (GPU 1)");
}

TEST(KeyframeScheduleRules, DueOnlyForAChangedScreen) {
    struct Case {
        const char* name;
        std::vector<std::tuple<int64_t, bool, bool>> notes;  // t, keyframe, new frame
        int64_t at;
        bool due;
    };
    const Case cases[] = {
        {"nothing yet", {}, 60000, false},
        {"still since the keyframe", {{0, true, true}}, 60000, false},
        {"changing, 29.9 s after the key", {{0, true, true}, {29900, false, true}}, 29999, false},
        {"changing, 30 s after the key", {{0, true, true}, {29900, false, true}}, 30000, true},
        {"still 1.5 s, key 5 s old", {{0, true, true}, {3500, false, true}}, 5000, true},
        {"still 1.4 s, key 5 s old", {{0, true, true}, {3600, false, true}}, 5000, false},
        {"still 2 s, key 4 s old", {{0, true, true}, {2000, false, true}}, 4000, false},
        {"a keyframe clears the change",
         {{0, true, true}, {3000, false, true}, {4000, true, false}},
         40000,
         false},
    };
    for (const Case& c : cases) {
        KeyframeSchedule s;
        for (const auto& [t, key, fresh] : c.notes)
            s.Note(t, key, fresh);
        EXPECT_EQ(s.Due(c.at), c.due) << c.name;
    }
}

TEST_F(VideoPipelineTest, AStillPictureIsReencodedAtGrowingIntervals) {
    const std::vector<int64_t> expected = {35, 50, 70, 95, 120, 150, 250, 250, 250};
    struct Case {
        int fps;
        int64_t slackMs;  // capture waits at this rate round the refresh up by at most this
    };
    for (const Case c : {Case{1000, 0}, Case{30, 17}}) {
        SCOPED_TRACE("fps " + std::to_string(c.fps));
        env_ = std::make_shared<FakePipelineEnvironment>();
        env_->defaultCapture.changes = NoChanges();
        status_->fps = c.fps;
        HoldAt(kStartUs + 2000000);
        Start();
        ASSERT_TRUE(WaitHeld());
        pipeline_.reset();
        const auto encodes = Encodes();
        ASSERT_GT(encodes.size(), expected.size());
        EXPECT_TRUE(encodes[0].keyframe);
        EXPECT_FALSE(encodes[0].repeat);
        for (size_t i = 0; i < expected.size(); ++i) {
            const int64_t gap = encodes[i + 1].atMs - encodes[i].atMs;
            EXPECT_GE(gap, expected[i]) << "repeat " << i;
            EXPECT_LE(gap, expected[i] + c.slackMs) << "repeat " << i;
            EXPECT_TRUE(encodes[i + 1].repeat);
            EXPECT_FALSE(encodes[i + 1].keyframe);
        }
    }
}

// A screen that changes all the time, captured at 30 fps: the period is the
// interval, whatever the capture costs, and a capture slower than the
// interval costs frames, not an ever longer period.
TEST_F(VideoPipelineTest, FramesKeepToTheGridOfIntervals) {
    struct Case {
        int64_t grabUs;
        size_t framesInASecond;
        int64_t longestGapMs;
    };
    for (const Case c : {Case{7000, 30, 34}, Case{40000, 25, 41}}) {
        SCOPED_TRACE("capture takes " + std::to_string(c.grabUs) + " us");
        env_ = std::make_shared<FakePipelineEnvironment>();
        env_->defaultCapture.changes = ChangesEvery(1000);
        env_->defaultCapture.grabUs = c.grabUs;
        status_->fps = 30;
        HoldAt(kStartUs + 3000000);
        Start();
        ASSERT_TRUE(WaitHeld());
        pipeline_.reset();
        const auto encodes = Encodes();
        ASSERT_GT(encodes.size(), 2u);
        // From the second frame on: the first comes at once, before any grid.
        const int64_t from = encodes[1].atMs;
        size_t inASecond = 0;
        for (size_t i = 1; i < encodes.size(); ++i) {
            EXPECT_FALSE(encodes[i].repeat) << i;
            // A second, less what rounding the clock to milliseconds may add.
            if (encodes[i].atMs < from + 995)
                ++inASecond;
            if (i > 1) {
                EXPECT_GE(encodes[i].atMs - encodes[i - 1].atMs, 33) << i;
                EXPECT_LE(encodes[i].atMs - encodes[i - 1].atMs, c.longestGapMs) << i;
            }
        }
        EXPECT_EQ(inASecond, c.framesInASecond);
    }
}

TEST_F(VideoPipelineTest, AKeyframeRequestOnAStillScreenIsServedAtOnce) {
    env_->defaultCapture.changes = NoChanges();
    HoldAt(kStartUs + 1000000);
    Start();
    ASSERT_TRUE(WaitHeld());
    const size_t before = Encodes().size();
    status_->keyframeRequested = true;
    const int64_t requestMs = env_->NowMs();
    HoldAt(kStartUs + 2000000);
    ASSERT_TRUE(env_->WaitFor([&] { return env_->encodes.size() > before; }));
    pipeline_.reset();
    const EncodeCall call = Encodes()[before];
    EXPECT_TRUE(call.keyframe);
    EXPECT_FALSE(call.repeat);
    EXPECT_LE(call.atMs - requestMs, 16) << "well before the next 250 ms refresh";
    EXPECT_FALSE(status_->keyframeRequested.load());
}

TEST_F(VideoPipelineTest, ScheduledKeyframesFollowTheScreen) {
    struct Case {
        const char* name;
        test::ChangeSchedule changes;
        int64_t runMs;
        std::vector<std::pair<int64_t, int64_t>> keyWindowsMs;  // since start
    };
    const Case cases[] = {
        {"still screen", NoChanges(), 40000, {{0, 0}}},
        {"always changing", ChangesEvery(33333), 65000, {{0, 0}, {30000, 30040}, {60000, 60080}}},
        {"changes for 6 s then still",
         ChangesEvery(33333, kStartUs + 6000000),
         20000,
         {{0, 0}, {7500, 7800}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env_ = std::make_shared<FakePipelineEnvironment>();
        env_->defaultCapture.changes = c.changes;
        HoldAt(kStartUs + c.runMs * 1000);
        Start();
        ASSERT_TRUE(WaitHeld());
        pipeline_.reset();
        std::vector<int64_t> keys;
        for (const auto& e : Encodes())
            if (e.keyframe)
                keys.push_back(e.atMs - kStartUs / 1000);
        ASSERT_EQ(keys.size(), c.keyWindowsMs.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            EXPECT_GE(keys[i], c.keyWindowsMs[i].first);
            EXPECT_LE(keys[i], c.keyWindowsMs[i].second);
        }
    }
}

TEST_F(VideoPipelineTest, FifteenFailedCyclesCloseTheSession) {
    env_->defaultCapture.opens = false;
    env_->defaultCapture.error = "boom";
    Start();
    ASSERT_TRUE(env_->WaitFor([this] { return fatal_.load() == 1; }));
    const auto failed = env_->LinesStartingWith("ciclo video fallito");
    ASSERT_EQ(failed.size(), 15u);
    EXPECT_EQ(failed.front(), "ciclo video fallito (1/15): boom");
    EXPECT_EQ(failed.back(), "ciclo video fallito (15/15): boom");
    EXPECT_EQ(env_->LinesStartingWith("troppi errori consecutivi").size(), 1u);
    EXPECT_FALSE(pipeline_->RequestDisplaySwitch(kDisplayB)) << "the thread has ended";
    EXPECT_EQ(status_->lastError, "boom");
    EXPECT_EQ(env_->NowMs() - kStartUs / 1000, 14 * 150) << "150 ms between attempts";
    std::lock_guard<std::mutex> lock(env_->mutex);
    EXPECT_EQ(env_->keepAwake, (std::vector<bool>{true, false})) << "awake only while it ran";
}

TEST_F(VideoPipelineTest, ACapturedFrameResetsTheFailureCount) {
    CaptureScript fail;
    fail.opens = false;
    fail.error = "boom";
    CaptureScript oneFrame;
    oneFrame.errorAfterFrames = 1;
    auto& queue = env_->captureScripts[kDisplayA.id];
    for (int i = 0; i < 14; ++i)
        queue.push_back(fail);
    queue.push_back(oneFrame);
    env_->defaultCapture = fail;
    Start();
    ASSERT_TRUE(env_->WaitFor([this] { return fatal_.load() == 1; }));
    std::vector<std::string> counts;
    for (const auto& line : env_->LinesStartingWith("ciclo video fallito"))
        counts.push_back(line.substr(line.find('(') + 1, line.find('/') - line.find('(') - 1));
    std::vector<std::string> expected;
    for (int i = 1; i <= 14; ++i)
        expected.push_back(std::to_string(i));
    for (int i = 1; i <= 15; ++i)
        expected.push_back(std::to_string(i));
    EXPECT_EQ(counts, expected) << "fourteen and a frame do not close";
    EXPECT_EQ(env_->LinesStartingWith("errore di cattura: capture lost").size(), 1u);
}

TEST_F(VideoPipelineTest, ASwitchKeepsRtpTimestampsContinuous) {
    HoldAt(kStartUs + 1000000);
    Start();
    ASSERT_TRUE(WaitHeld());
    EXPECT_TRUE(pipeline_->RequestDisplaySwitch(kDisplayB));
    HoldAt(env_->nowUs.load() + 1000000);
    ASSERT_TRUE(WaitHeld());
    pipeline_.reset();

    const auto encodes = Encodes();
    size_t before = 0;
    while (before < encodes.size() && encodes[before].display == kDisplayA.id)
        ++before;
    ASSERT_GT(before, 10u);
    ASSERT_GT(encodes.size(), before + 10);
    EXPECT_EQ(encodes[before - 1].display, kDisplayA.id);
    EXPECT_EQ(encodes[before].display, kDisplayB.id);
    EXPECT_TRUE(encodes[before].keyframe) << "a new display starts with a keyframe";
    for (size_t i = 0; i < encodes.size(); ++i) {
        // One clock from the pipeline's start, whatever display is captured.
        const int64_t sinceStartMs = encodes[i].atMs - kStartUs / 1000;
        EXPECT_NEAR(static_cast<double>(encodes[i].timestamp) / 90.0, sinceStartMs, 1.0);
        if (i > 0)
            EXPECT_GT(encodes[i].timestamp, encodes[i - 1].timestamp);
    }
    EXPECT_EQ(rects_, std::vector<DisplayRect>{kDisplayB.rect});
    EXPECT_EQ(delivered_.size(), encodes.size());
    EXPECT_EQ(status_->framesEncoded, static_cast<int>(encodes.size()));
}

TEST_F(VideoPipelineTest, AFailedSwitchKeepsTheOldDisplay) {
    CaptureScript missing;
    missing.opens = false;
    missing.error = "no such display";
    env_->captureScripts[kDisplayB.id].push_back(missing);
    HoldAt(kStartUs + 1000000);
    Start();
    ASSERT_TRUE(WaitHeld());
    EXPECT_FALSE(pipeline_->RequestDisplaySwitch(kDisplayB));
    {
        std::lock_guard<std::mutex> lock(status_->mutex);
        EXPECT_EQ(status_->lastError, "no such display");
    }
    HoldAt(env_->nowUs.load() + 500000);
    ASSERT_TRUE(WaitHeld());
    pipeline_.reset();
    EXPECT_EQ(env_->captureOpens,
              (std::vector<std::string>{kDisplayA.id, kDisplayB.id, kDisplayA.id}));
    EXPECT_EQ(env_->LinesStartingWith("cambio schermo fallito: no such display (encoder scartati: "
                                      "nessuno)")
                  .size(),
              1u);
    EXPECT_EQ(Encodes().back().display, kDisplayA.id);
    EXPECT_TRUE(rects_.empty());
}

TEST_F(VideoPipelineTest, ASwitchAnsweredAfterTheRequesterGaveUpIsDiscarded) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> opening{false};
    CaptureScript slow;
    slow.beforeOpen = [&] {
        opening = true;
        released.wait();
    };
    env_->captureScripts[kDisplayB.id].push_back(slow);
    HoldAt(kStartUs + 1000000);
    Start();
    ASSERT_TRUE(WaitHeld());
    auto request =
        std::async(std::launch::async, [&] { return pipeline_->RequestDisplaySwitch(kDisplayB); });
    ASSERT_TRUE(env_->WaitFor([&] { return opening.load(); }));
    // Five seconds pass while the new display is being opened.
    const int64_t resume = env_->nowUs.load() + 6000000;
    HoldAt(resume + 1000000);
    env_->Advance(resume);
    EXPECT_FALSE(request.get());
    release.set_value();
    ASSERT_TRUE(WaitHeld());
    pipeline_.reset();
    EXPECT_EQ(env_->captureOpens,
              (std::vector<std::string>{kDisplayA.id, kDisplayB.id, kDisplayA.id}));
    EXPECT_EQ(Encodes().back().display, kDisplayA.id);
    EXPECT_TRUE(rects_.empty());
}

TEST_F(VideoPipelineTest, EncoderFailuresFrameRateAndBitrateChanges) {
    EncoderScript flaky;
    flaky.name = "h264_mf";
    flaky.failAfter = 3;
    env_->encoderScripts = {flaky};
    HoldAt(kStartUs + 1000000);
    Start();
    ASSERT_TRUE(WaitHeld());
    auto opened = env_->LinesStartingWith("encoder aperto: ");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "encoder aperto: h264_mf 30 fps, 4000 kbps (scartati: nessuno)");
    EXPECT_EQ(opened[1], "encoder aperto: h264_mf_software 30 fps, 4000 kbps (scartati: h264_mf)");
    EXPECT_EQ(env_->LinesStartingWith("encoder h264_mf in errore: encode failed").size(), 1u);
    auto encodes = Encodes();
    ASSERT_GT(encodes.size(), 4u);
    EXPECT_EQ(encodes[3].encoder, "h264_mf_software");
    EXPECT_TRUE(encodes[3].keyframe) << "the next unit after a failure is a keyframe";

    pipeline_->SetTargetBitrate(2000000);
    HoldAt(env_->nowUs.load() + 500000);
    ASSERT_TRUE(WaitHeld());
    EXPECT_EQ(env_->LinesStartingWith("encoder aperto: ").size(), 2u) << "a rate change keeps it";
    EXPECT_EQ(env_->bitrateChanges, std::vector<int>{2000000});

    pipeline_->SetTargetBitrate(1000);
    EXPECT_EQ(pipeline_->TargetBitrate(), 300000);

    status_->fps = 20;
    HoldAt(env_->nowUs.load() + 500000);
    ASSERT_TRUE(WaitHeld());
    pipeline_.reset();
    opened = env_->LinesStartingWith("encoder aperto: ");
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[2], "encoder aperto: h264_mf_software 20 fps, 300 kbps (scartati: nessuno)");
}

TEST_F(VideoPipelineTest, NoEncoderMakesTheCycleFail) {
    env_->defaultEncoder.opens = false;
    env_->defaultEncoder.openError = "All encoders failed on this output";
    HoldAt(kStartUs + 1000000);
    Start();
    ASSERT_TRUE(WaitHeld());
    pipeline_.reset();
    const auto none = env_->LinesStartingWith("nessun encoder disponibile: ");
    ASSERT_FALSE(none.empty());
    EXPECT_EQ(none[0],
              "nessun encoder disponibile: All encoders failed on this output (scartati: "
              "nessuno)");
    // Capture works, so every cycle's frame resets the count: the session stays.
    EXPECT_EQ(fatal_.load(), 0);
    EXPECT_GT(env_->LinesStartingWith("ciclo video fallito (1/15)").size(), 5u);
    EXPECT_TRUE(env_->LinesStartingWith("ciclo video fallito (2/15)").empty());
}

TEST_F(VideoPipelineTest, AnUnwrittenGpuSurfaceMovesCaptureToSoftwareForGood) {
    CaptureScript gpu;
    gpu.gpu = true;
    gpu.errorAfterFrames = 20;  // end the first cycle to see the next one open
    env_->defaultCapture = gpu;
    EncoderScript black;
    black.name = "h264_mf";
    black.blackOnGpu = true;
    env_->encoderScripts = {black};
    HoldAt(kStartUs + 3000000);
    Start();
    ASSERT_TRUE(WaitHeld());
    pipeline_.reset();
    EXPECT_EQ(env_->LinesStartingWith("la GPU non scrive il colore nella superficie NV12 (encoder "
                                      "h264_mf): passo alla cattura GDI con conversione su CPU")
                  .size(),
              1u);
    const auto opened = env_->LinesStartingWith("cattura aperta: ");
    ASSERT_GE(opened.size(), 2u);
    EXPECT_EQ(opened[0], "cattura aperta: modalita=dxgi 64x32 (GPU)");
    EXPECT_EQ(opened[1], "cattura aperta: modalita=gdi_software 64x32 (software)")
        << "later captures of this pipeline start in software";
    ASSERT_GE(env_->gpuOpens.size(), 2u);
    EXPECT_TRUE(env_->gpuOpens[0]);
    EXPECT_FALSE(env_->gpuOpens[1]);
    const auto encodes = Encodes();
    ASSERT_FALSE(encodes.empty());
    EXPECT_TRUE(encodes[0].keyframe);
    EXPECT_EQ(fatal_.load(), 0);
    EXPECT_EQ(status_->captureMode, "gdi_software");
}

TEST_F(VideoPipelineTest, ADisplayWithoutFramesIsLoggedOnceAndKeptOpen) {
    CaptureScript dark;
    dark.firstFrame = false;
    dark.changes = NoChanges();
    env_->defaultCapture = dark;
    HoldAt(kStartUs + 12000000);
    Start();
    ASSERT_TRUE(WaitHeld());
    pipeline_.reset();
    EXPECT_EQ(env_->LinesStartingWith("nessun frame catturato dopo 5 s (modalita=gdi_software): "
                                      "schermo bloccato, sessione scollegata o schermo senza "
                                      "modifiche?")
                  .size(),
              1u);
    EXPECT_EQ(env_->captureOpens.size(), 1u) << "no failed cycle";
    EXPECT_TRUE(env_->LinesStartingWith("ciclo video fallito").empty());
    EXPECT_TRUE(Encodes().empty());
}

TEST_F(VideoPipelineTest, CursorAndFocusNoticesGoOutOnChangeOnly) {
    CaptureScript capture;
    capture.cursorShape = [](int frames) { return frames < 10 ? "default" : "text"; };
    capture.cursorEmbeddedFrom = 20;
    env_->defaultCapture = capture;
    env_->activeDisplay = [](int64_t now) {
        return now < kStartUs + 500000 ? "" : now < kStartUs + 1000000 ? "DISPLAY1" : "DISPLAY2";
    };
    HoldAt(kStartUs + 2000000);
    Start();
    ASSERT_TRUE(WaitHeld());
    pipeline_.reset();
    EXPECT_EQ(notices_, (std::vector<std::string>{"shape text", "embedded", "active DISPLAY1",
                                                  "active DISPLAY2"}));
    ASSERT_GT(env_->activePolls.size(), 3u);
    for (size_t i = 1; i < env_->activePolls.size(); ++i)
        EXPECT_GE(env_->activePolls[i] - env_->activePolls[i - 1], 300000) << "polled every 300 ms";
}

TEST_F(VideoPipelineTest, ALostDisplayIsFoundAgainWithItsNewRectangle) {
    CaptureScript lost;
    lost.reopenAfterFrames = 5;
    env_->captureScripts[kDisplayA.id].push_back(lost);
    const DisplayRect moved{0, 0, 1280, 720};
    {
        std::lock_guard<std::mutex> lock(env_->mutex);
        env_->displays = {Display(kDisplayA.id, moved), kDisplayB};
    }
    HoldAt(kStartUs + 1000000);
    Start();
    ASSERT_TRUE(WaitHeld());
    pipeline_.reset();
    EXPECT_EQ(env_->captureOpens, (std::vector<std::string>{kDisplayA.id, kDisplayA.id}));
    EXPECT_EQ(rects_, std::vector<DisplayRect>{moved});
    EXPECT_TRUE(env_->LinesStartingWith("ciclo video fallito").empty()) << "not a failure";
}

// The viewer's level bounds what the encoder is given: a 1080p capture at
// level 3.1 goes out at 1280x720, from the device surface or from memory,
// shrunk by the pipeline; a level that covers it leaves it alone.
TEST_F(VideoPipelineTest, ThePictureIsShrunkToTheViewersLevel) {
    struct Case {
        int level;
        bool gpu;
        EncoderOpen opened;
    } cases[] = {
        {31, false, {false, 1280, 720, 30, 31}},
        {31, true, {true, 1280, 720, 30, 31}},
        {40, true, {true, 1920, 1080, 30, 40}},
        {kNoLevel, false, {false, 1920, 1080, 30, kNoLevel}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + (c.gpu ? " GPU" : " CPU"));
        env_ = std::make_shared<FakePipelineEnvironment>();
        env_->defaultCapture.width = 1920;
        env_->defaultCapture.height = 1080;
        env_->defaultCapture.gpu = c.gpu;
        env_->defaultEncoder.name = c.gpu ? "h264_mf" : "h264_mf_software";
        level_ = c.level;
        HoldAt(kStartUs + 500000);
        Start();
        ASSERT_TRUE(WaitHeld());
        pipeline_.reset();
        ASSERT_EQ(env_->encoderOpens.size(), 1u);
        const EncoderOpen& opened = env_->encoderOpens[0];
        EXPECT_EQ(opened.gpu, c.opened.gpu);
        EXPECT_EQ(opened.width, c.opened.width);
        EXPECT_EQ(opened.height, c.opened.height);
        EXPECT_EQ(opened.fps, c.opened.fps);
        EXPECT_EQ(opened.level, c.opened.level);
        const auto encodes = Encodes();
        ASSERT_GT(encodes.size(), 5u);
        for (const EncodeCall& e : encodes) {
            EXPECT_EQ(e.width, c.opened.width);
            EXPECT_EQ(e.height, c.opened.height);
        }
        EXPECT_EQ(status_->width, c.opened.width);
        EXPECT_EQ(status_->height, c.opened.height);
        const std::string capture = std::string("cattura aperta: modalita=") +
                                    (c.gpu ? "dxgi" : "gdi_software") + " 1920x1080 ";
        EXPECT_EQ(env_->LinesStartingWith(capture).size(), 1u) << "the capture keeps its size";
    }
}

// Level 3.1 carries 14 Mb/s: a higher target from the engine stops there.
TEST_F(VideoPipelineTest, TheLevelBoundsTheBitrate) {
    level_ = 31;
    HoldAt(kStartUs + 300000);
    Start();
    ASSERT_TRUE(WaitHeld());
    pipeline_->SetTargetBitrate(20000000);
    HoldAt(env_->nowUs.load() + 300000);
    ASSERT_TRUE(WaitHeld());
    pipeline_->SetTargetBitrate(9000000);
    HoldAt(env_->nowUs.load() + 300000);
    ASSERT_TRUE(WaitHeld());
    pipeline_.reset();
    EXPECT_EQ(env_->bitrateChanges, (std::vector<int>{14000000, 9000000}));
}

// Level 1 carries 1,485 macroblocks a second: 60 frames of its smallest
// picture would not fit, so the encoder runs, and frames go out, at 15 fps.
TEST_F(VideoPipelineTest, ALevelTooSmallForTheRateLowersIt) {
    env_->defaultCapture.width = 1920;
    env_->defaultCapture.height = 1080;
    env_->defaultCapture.changes = ChangesEvery(1000);
    status_->fps = 60;
    level_ = 10;
    HoldAt(kStartUs + 2000000);
    Start();
    ASSERT_TRUE(WaitHeld());
    pipeline_.reset();
    ASSERT_EQ(env_->encoderOpens.size(), 1u);
    EXPECT_EQ(env_->encoderOpens[0].fps, 15);
    EXPECT_EQ(env_->encoderOpens[0].width, 202);
    EXPECT_EQ(env_->encoderOpens[0].height, 112);
    EXPECT_EQ(status_->fps.load(), 60) << "the rate asked for stays what the viewer asked";
    const auto encodes = Encodes();
    ASSERT_GT(encodes.size(), 10u);
    for (size_t i = 2; i < encodes.size(); ++i)
        EXPECT_GE(encodes[i].atMs - encodes[i - 1].atMs, 66) << i;
}

}  // namespace
}  // namespace marlune
