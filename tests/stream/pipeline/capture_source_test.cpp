// Capture sources shared by the pipelines of one display, on the real clock
// with a screen that changes all the time: one capture and one picture per
// frame for every view, a source that ends with its last view or with its
// capture, views that move to the source capturing the way their pipeline
// asks, and pipelines that keep their own rate and keyframes on one source.

#include "stream/pipeline/capture_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "stream/pipeline/video_pipeline.h"
#include "tests/testing/result_assertions.h"

namespace marlune {
namespace {

using namespace std::chrono_literals;

DisplayInfo Display(const std::string& id) {
    DisplayInfo d;
    d.id = id;
    d.rect = {0, 0, 64, 32};
    return d;
}

// What the captures behind the sources did.
struct Screen {
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<int> grabs{0};
    std::atomic<int> endAfterGrabs{0};  // 0: never
    CaptureResult endWith = CaptureResult::Error;
    std::atomic<bool> openFails{false};
    std::mutex mutex;
    std::vector<CaptureSourceKey> keys;  // of every open
};

// A screen that has changed whenever it is asked; a grab takes 2 ms and its
// picture carries the grab's number in its first byte.
class ChangingCapture : public PipelineCapture {
  public:
    ChangingCapture(Screen* screen, bool software) : screen_(screen), software_(software) {}
    ~ChangingCapture() override { ++screen_->closes; }
    CaptureResult Acquire(int, bool, std::string* error) override {
        const int end = screen_->endAfterGrabs.load();
        if (end > 0 && screen_->grabs.load() >= end) {
            *error = "capture lost";
            return screen_->endWith;
        }
        std::this_thread::sleep_for(2ms);
        texture_.Data()[0] = static_cast<uint8_t>(++screen_->grabs);
        return CaptureResult::NewFrame;
    }
    std::string Mode() const override { return software_ ? "gdi_software" : "dxgi"; }
    std::string ConversionName() const override { return "cpu_bt709"; }
    bool HasGpuTexture() const override { return !software_; }
    platform::Nv12Texture* GpuTexture() override { return software_ ? nullptr : &texture_; }
    const uint8_t* CpuFrame() const override { return software_ ? texture_.Data() : nullptr; }
    int EvenWidth() const override { return 64; }
    int EvenHeight() const override { return 32; }
    platform::Result<void> SwitchToSoftware() override { return platform::Error{}; }
    bool CursorEmbedded() const override { return false; }
    std::string CursorShape() const override { return "default"; }

  private:
    Screen* screen_;
    bool software_;
    platform::Nv12Texture texture_{platform::SystemVideoDevice().get(), 64, 32, false};
};

class CaptureSourceTest : public ::testing::Test {
  protected:
    Screen screen_;
    CaptureSources sources_{
        [this](const CaptureSourceKey& key) -> platform::Result<std::unique_ptr<PipelineCapture>> {
            ++screen_.opens;
            {
                std::lock_guard<std::mutex> lock(screen_.mutex);
                screen_.keys.push_back(key);
            }
            if (screen_.openFails)
                return platform::Error{"Create capture device (HRESULT 0x80004005)"};
            return std::unique_ptr<PipelineCapture>(
                std::make_unique<ChangingCapture>(&screen_, key.software));
        }};
    std::string error_;

    // A view of the display's source; null, with the reason in error_, when
    // it cannot be opened.
    std::unique_ptr<PipelineCapture> Watch(const char* id) {
        platform::Result<std::unique_ptr<PipelineCapture>> view = sources_.Watch(Display(id));
        error_ = view.error();
        return view ? std::move(view).value() : nullptr;
    }

    CaptureSourceKey LastKey() {
        std::lock_guard<std::mutex> lock(screen_.mutex);
        return screen_.keys.back();
    }
};

TEST_F(CaptureSourceTest, ViewersOfOneDisplayShareOneCaptureAndItsPictures) {
    auto first = Watch("DISPLAY1");
    auto second = Watch("DISPLAY1");
    ASSERT_TRUE(first && second) << error_;
    EXPECT_EQ(screen_.opens, 1);
    ASSERT_EQ(first->Acquire(100, true, &error_), CaptureResult::NewFrame);
    // The second view gets the picture the first one got, the same surface.
    ASSERT_EQ(second->Acquire(0, true, &error_), CaptureResult::NewFrame);
    EXPECT_EQ(second->GpuTexture(), first->GpuTexture());
    EXPECT_EQ(screen_.grabs, 1);
    EXPECT_EQ(second->Mode(), "dxgi");
    EXPECT_EQ(second->EvenWidth(), 64);

    auto other = Watch("DISPLAY2");
    ASSERT_TRUE(other);
    EXPECT_EQ(screen_.opens, 2);
}

TEST_F(CaptureSourceTest, ManyViewsGetEveryGrabWithoutAGrabEach) {
    constexpr int kViews = 4;
    std::vector<std::unique_ptr<PipelineCapture>> views;
    for (int i = 0; i < kViews; ++i)
        views.push_back(Watch("DISPLAY1"));
    std::atomic<int> newFrames{0};
    std::vector<std::thread> threads;
    for (auto& v : views)
        threads.emplace_back([&v, &newFrames] {
            std::string error;
            const auto until = std::chrono::steady_clock::now() + 300ms;
            while (std::chrono::steady_clock::now() < until)
                if (v->Acquire(16, true, &error) == CaptureResult::NewFrame)
                    ++newFrames;
        });
    for (auto& t : threads)
        t.join();
    ASSERT_GT(screen_.grabs, 0);
    EXPECT_EQ(screen_.opens, 1);
    EXPECT_GE(newFrames.load(), 2 * screen_.grabs.load()) << "grabs " << screen_.grabs;
}

TEST_F(CaptureSourceTest, TheSourceEndsWithItsLastViewAndOpensAfreshAfter) {
    auto first = Watch("DISPLAY1");
    auto second = Watch("DISPLAY1");
    ASSERT_EQ(first->Acquire(100, true, &error_), CaptureResult::NewFrame);
    first.reset();
    EXPECT_EQ(screen_.closes, 0);
    EXPECT_EQ(second->Acquire(100, true, &error_), CaptureResult::NewFrame);
    second.reset();
    EXPECT_EQ(screen_.closes, 1);
    auto again = Watch("DISPLAY1");
    ASSERT_TRUE(again);
    EXPECT_EQ(screen_.opens, 2);
}

TEST_F(CaptureSourceTest, AnEndOrAFailedOpenReachesEveryViewAndTheNextWatchOpensAgain) {
    for (const CaptureResult end : {CaptureResult::Error, CaptureResult::Reopen}) {
        SCOPED_TRACE(CaptureResultName(end));
        screen_.endWith = end;
        screen_.endAfterGrabs = screen_.grabs + 2;
        const int opens = screen_.opens;
        auto first = Watch("DISPLAY1");
        auto second = Watch("DISPLAY1");
        for (auto* view : {first.get(), second.get()}) {
            CaptureResult r = CaptureResult::NewFrame;
            std::string error;
            for (int i = 0; i < 50 && (r == CaptureResult::NewFrame || r == CaptureResult::NoFrame);
                 ++i)
                r = view->Acquire(100, true, &error);
            EXPECT_EQ(r, end);
            EXPECT_EQ(error, "capture lost");
        }
        screen_.endAfterGrabs = 0;
        auto fresh = Watch("DISPLAY1");
        ASSERT_TRUE(fresh);
        EXPECT_EQ(screen_.opens, opens + 2);
        EXPECT_EQ(fresh->Acquire(100, true, &error_), CaptureResult::NewFrame);
    }
    screen_.openFails = true;
    EXPECT_FALSE(Watch("DISPLAY3"));
    EXPECT_EQ(error_, "Create capture device (HRESULT 0x80004005)");
    screen_.openFails = false;
    EXPECT_TRUE(Watch("DISPLAY3"));
}

TEST_F(CaptureSourceTest, AViewMovesToTheSourceThatCapturesAsItsPipelineAsks) {
    auto view = Watch("DISPLAY1");
    ASSERT_EQ(view->Acquire(100, true, &error_), CaptureResult::NewFrame);
    EXPECT_TRUE(LastKey().drawCursor);
    ASSERT_EQ(view->Acquire(100, false, &error_), CaptureResult::NewFrame);
    EXPECT_EQ(screen_.opens, 2);
    EXPECT_FALSE(LastKey().drawCursor);
    ASSERT_TRUE(testing_support::Succeeded(view->SwitchToSoftware()));
    EXPECT_TRUE(LastKey().software);
    EXPECT_FALSE(view->HasGpuTexture());
    ASSERT_EQ(view->Acquire(100, false, &error_), CaptureResult::NewFrame);
    ASSERT_NE(view->CpuFrame(), nullptr);
    EXPECT_EQ(screen_.closes, 2) << "the sources nobody watches have ended";
}

// The world of a pipeline on the real clock whose captures come from the
// shared sources and whose encoders count what they are given.
class SharedEnvironment : public PipelineEnvironment {
  public:
    explicit SharedEnvironment(CaptureSources* sources) : sources_(sources) {}
    struct Encodes {
        std::mutex mutex;
        std::vector<bool> keyframes;
        std::vector<const platform::Nv12Texture*> pictures;
    };
    class CountingEncoder : public VideoEncoder {
      public:
        explicit CountingEncoder(Encodes* e) : e_(e) {}
        platform::Result<void> EncodeTexture(const platform::Nv12Texture* t, uint32_t ts, bool key,
                                             const EncodedFrameSink& sink, bool) override {
            {
                std::lock_guard<std::mutex> lock(e_->mutex);
                e_->keyframes.push_back(key);
                e_->pictures.push_back(t);
            }
            uint8_t byte = 0;
            sink(EncodedFrame{&byte, 1, ts, key});
            return {};
        }
        platform::Result<void> EncodeCpuFrame(const uint8_t*, uint32_t, bool,
                                              const EncodedFrameSink&, bool) override {
            return platform::Error{};
        }
        void SetBitrate(int b) override { bitrate_ = b; }
        int Bitrate() const override { return bitrate_; }
        bool SurfaceWasBlack() const override { return false; }
        void Close() override {}

      private:
        Encodes* e_;
        int bitrate_ = 1000000;
    };

    platform::Result<std::unique_ptr<PipelineCapture>> CreateCapture(
        const DisplayInfo& d) override {
        return sources_->Watch(d);
    }
    platform::Result<std::unique_ptr<VideoEncoder>> OpenForGpu(
        platform::Nv12Texture*, EncoderCodec, int, int, int, int, std::string* name,
        const std::vector<std::string>&) override {
        *name = "h264_mf";
        return std::unique_ptr<VideoEncoder>(std::make_unique<CountingEncoder>(&encodes));
    }
    platform::Result<std::unique_ptr<VideoEncoder>> OpenForCpu(int, int, EncoderCodec, int, int,
                                                               std::string*,
                                                               const std::vector<std::string>&, int,
                                                               int) override {
        return platform::Error{"no CPU encoder here"};
    }
    std::vector<DisplayInfo> EnumerateDisplays() override { return {Display("DISPLAY1")}; }
    std::string ActiveDisplayId() override { return ""; }
    void Log(const std::string&) override {}
    int64_t NowUs() override {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   int64_t deadlineUs, const std::function<bool()>& wake) override {
        cv.wait_until(lock,
                      std::chrono::steady_clock::time_point(std::chrono::microseconds(deadlineUs)),
                      wake);
    }

    Encodes encodes;

  private:
    CaptureSources* sources_;
};

TEST_F(CaptureSourceTest, PipelinesOnOneSourceKeepTheirOwnRateAndKeyframes) {
    auto fastEnv = std::make_shared<SharedEnvironment>(&sources_);
    auto slowEnv = std::make_shared<SharedEnvironment>(&sources_);
    auto fastStatus = std::make_shared<StreamStatus>();
    auto slowStatus = std::make_shared<StreamStatus>();
    fastStatus->fps = 30;
    slowStatus->fps = 5;
    {
        VideoPipeline fast(Display("DISPLAY1"), fastStatus, EncoderCodec::kH264, 0, kNoLevel,
                           2000000, {}, fastEnv);
        VideoPipeline slow(Display("DISPLAY1"), slowStatus, EncoderCodec::kH264, 0, kNoLevel,
                           2000000, {}, slowEnv);
        std::this_thread::sleep_for(600ms);
        slowStatus->keyframeRequested = true;
        std::this_thread::sleep_for(600ms);
    }
    EXPECT_EQ(screen_.opens, 1) << "one capture for both";
    std::lock_guard<std::mutex> fastLock(fastEnv->encodes.mutex);
    std::lock_guard<std::mutex> slowLock(slowEnv->encodes.mutex);
    const auto& fast = fastEnv->encodes.keyframes;
    const auto& slow = slowEnv->encodes.keyframes;
    ASSERT_FALSE(fast.empty());
    ASSERT_FALSE(slow.empty());
    EXPECT_TRUE(fast.front());
    EXPECT_TRUE(slow.front());
    EXPECT_GE(fast.size(), 3 * slow.size()) << fast.size() << " against " << slow.size();
    EXPECT_EQ(std::count(slow.begin(), slow.end(), true), 2) << "the first and the one asked for";
    EXPECT_EQ(std::count(fast.begin(), fast.end(), true), 1) << "not the other pipeline's";
}

}  // namespace
}  // namespace marlune
