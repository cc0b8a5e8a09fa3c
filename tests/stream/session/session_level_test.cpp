// A viewer session on the real engine and the real encoders: a Chromium offer
// whose best H.264 entry is Main at level 3.1 gets an answer at 4d001f, and
// the stream sent for a 1920x1080 desktop at 60 fps names at most that level
// in its parameter sets and carries pictures within its macroblock limits,
// as libavcodec reads them back. A level that covers the desktop keeps it
// whole, and the same holds for H.265 and its level-id.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/direct/direct_config.h"
#include "platform/codec/video_device.h"
#include "stream/session/rtc_session.h"
#include "tests/core/settings/settings_fixture.h"
#include "tests/stream/encode/test_media.h"
#include "tests/stream/pipeline/system_pipeline_delegate.h"
#include "tests/stream/session/fake_session_environment.h"

namespace marlune {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 60;
constexpr size_t kFramesWanted = 12;

// A desktop that changes every frame, as a device surface in memory.
class SyntheticDesktop : public PipelineCapture {
  public:
    SyntheticDesktop() {
        for (int i = 0; i < 2; ++i)
            frames_.push_back(test::DesktopFrame(kWidth, kHeight, i));
    }
    CaptureResult Acquire(int timeoutMs, bool, std::string*) override {
        const auto now = std::chrono::steady_clock::now();
        if (next_ > now + std::chrono::milliseconds(timeoutMs)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return CaptureResult::NoFrame;
        }
        std::this_thread::sleep_until(next_);
        next_ = std::max(next_, now) + std::chrono::microseconds(1000000 / kFps);
        texture_.Upload(frames_[count_++ % 2].data(), kWidth);
        return CaptureResult::NewFrame;
    }
    std::string Mode() const override { return "dxgi"; }
    std::string ConversionName() const override { return "shader"; }
    bool HasGpuTexture() const override { return true; }
    platform::Nv12Texture* GpuTexture() override { return &texture_; }
    const uint8_t* CpuFrame() const override { return nullptr; }
    int EvenWidth() const override { return kWidth; }
    int EvenHeight() const override { return kHeight; }
    platform::Result<void> SwitchToSoftware() override {
        return platform::Error{"no software capture here"};
    }
    bool CursorEmbedded() const override { return false; }
    std::string CursorShape() const override { return "default"; }

  private:
    std::vector<std::vector<uint8_t>> frames_;
    platform::Nv12Texture texture_{platform::SystemVideoDevice().get(), kWidth, kHeight, false};
    std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now();
    int count_ = 0;
};

// The synthetic desktop with the system's encoder selection and clock.
class DesktopPipelineEnvironment : public test::SystemPipelineDelegate {
  public:
    platform::Result<std::unique_ptr<PipelineCapture>> CreateCapture(const DisplayInfo&) override {
        return std::unique_ptr<PipelineCapture>(std::make_unique<SyntheticDesktop>());
    }
    std::vector<DisplayInfo> EnumerateDisplays() override { return {}; }
    std::string ActiveDisplayId() override { return ""; }
    void Log(const std::string&) override {}
};

// What the session hands the engine to send, before the engine drops it for
// want of a connected viewer.
struct SentVideo {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint32_t> timestamps;
};

class RecordingPeer : public SessionPeer {
  public:
    RecordingPeer(std::unique_ptr<SessionPeer> engine, std::shared_ptr<SentVideo> sent)
        : engine_(std::move(engine)), sent_(std::move(sent)) {}
    void SetPreferredCodec(const char* name) override { engine_->SetPreferredCodec(name); }
    void SetMaxBitrate(uint32_t bps) override { engine_->SetMaxBitrate(bps); }
    int AcceptOffer(const std::string& offer, const std::vector<std::string>& addresses,
                    char* answer, size_t capacity) override {
        return engine_->AcceptOffer(offer, addresses, answer, capacity);
    }
    int Renegotiate(const std::string& offer, const std::vector<std::string>& addresses,
                    char* answer, size_t capacity) override {
        return engine_->Renegotiate(offer, addresses, answer, capacity);
    }
    RtcPeerStats Stats() override { return engine_->Stats(); }
    int SendVideo(const RtcVideoFrame& frame) override {
        {
            std::lock_guard<std::mutex> lock(sent_->mutex);
            sent_->frames.emplace_back(frame.data, frame.data + frame.size);
            sent_->timestamps.push_back(frame.rtp_timestamp);
        }
        sent_->changed.notify_all();
        return engine_->SendVideo(frame);
    }
    int SendAudio(const uint8_t* packet, size_t length, uint32_t ts) override {
        return engine_->SendAudio(packet, length, ts);
    }
    int SendData(const void* data, size_t length) override {
        return engine_->SendData(data, length);
    }

  private:
    std::unique_ptr<SessionPeer> engine_;
    std::shared_ptr<SentVideo> sent_;
};

class PipelineThread : public SessionPipeline {
  public:
    explicit PipelineThread(PipelineRequest r)
        : pipeline_(std::move(r.display), std::move(r.status), r.codec, r.profilePreference,
                    r.level, r.startBitrate, std::move(r.callbacks),
                    std::make_shared<DesktopPipelineEnvironment>()) {}
    void SetTargetBitrate(int bps) override { pipeline_.SetTargetBitrate(bps); }
    bool RequestDisplaySwitch(const DisplayInfo& d) override {
        return pipeline_.RequestDisplaySwitch(d);
    }

  private:
    VideoPipeline pipeline_;
};

// The engine's peer and the real pipeline; audio, input and the pacer are
// the fakes'.
class EngineEnvironment : public SessionEnvironment {
  public:
    std::shared_ptr<SentVideo> sent = std::make_shared<SentVideo>();

    std::unique_ptr<SessionPeer> CreatePeer(const RtcPeerConfig& config) override {
        auto engine = system_->CreatePeer(config);
        return engine ? std::make_unique<RecordingPeer>(std::move(engine), sent) : nullptr;
    }
    std::unique_ptr<SessionPipeline> CreatePipeline(PipelineRequest request) override {
        return std::make_unique<PipelineThread>(std::move(request));
    }
    std::unique_ptr<AudioLoopback> CreateAudio() override { return fakes_.CreateAudio(); }
    std::unique_ptr<SessionInput> CreateInput(const DisplayRect& rect,
                                              std::chrono::milliseconds perChar,
                                              std::chrono::milliseconds newline) override {
        return fakes_.CreateInput(rect, perChar, newline);
    }
    bool DetectHardwareHevc() override { return system_->DetectHardwareHevc(); }
    TransferPacer& Pacer() override { return fakes_.Pacer(); }

  private:
    std::shared_ptr<SessionEnvironment> system_ = SystemSessionEnvironment();
    test::FakeSessionEnvironment fakes_;
};

std::string ChromiumOffer() {
    std::ifstream in(std::string(MARLUNE_SOURCE_DIR) +
                     "/tests/rtc/sdp/fixtures/chromium_video_datachannel.sdp");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The Chromium offer with an H.265 entry at the level-id given.
std::string OfferWithHevc(int levelId) {
    std::string sdp = Replaced(ChromiumOffer(), " 118 119 120 49\r\n", " 118 119 120 49 50\r\n");
    return Replaced(sdp, "a=rtpmap:118 red/90000\r\n",
                    "a=rtpmap:50 H265/90000\r\na=fmtp:50 level-id=" + std::to_string(levelId) +
                        ";profile-id=1;tier-flag=0;tx-mode=SRST\r\na=rtpmap:118 red/90000\r\n");
}

struct StreamHeader {
    int level = -1;
    int width = 0;
    int height = 0;
};

// The level and picture size the stream's parameter sets name, from the
// first picture libavcodec decodes.
StreamHeader ReadStreamHeader(const std::vector<std::vector<uint8_t>>& frames, bool hevc) {
    StreamHeader header;
    const AVCodec* codec = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    if (context && packet && picture && avcodec_open2(context, codec, nullptr) == 0) {
        for (const auto& bytes : frames) {
            if (av_new_packet(packet, static_cast<int>(bytes.size())) < 0)
                break;
            std::copy(bytes.begin(), bytes.end(), packet->data);
            const int sent = avcodec_send_packet(context, packet);
            av_packet_unref(packet);
            if (sent == 0 && avcodec_receive_frame(context, picture) == 0) {
                header = {context->level, picture->width, picture->height};
                break;
            }
        }
    }
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return header;
}

class SessionLevelTest : public SettingsFixture {
  protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        // Media ports of this run's own, away from the hosts other tests run.
        DirectConfig direct;
        direct.mediaPort = static_cast<uint16_t>(20000 + (getpid() % 4000) * 8);
        ASSERT_TRUE(SaveDirectConfig(direct));
    }
};

TEST_F(SessionLevelTest, TheStreamStaysWithinTheLevelTheAnswerAgreedOn) {
    struct Case {
        const char* name;
        std::string offer;
        const char* codec;  // the viewer's preferred codec
        const char* answered;
        bool hevc;
        int level;
        int width;
        int height;
    } cases[] = {
        {"Main at level 3.1", ChromiumOffer(), "", "profile-level-id=4d001f", false, 31, 896, 504},
        {"Main at level 4.2", Replaced(ChromiumOffer(), "4d001f", "4d002a"), "",
         "profile-level-id=4d002a", false, 42, 1920, 1080},
        {"H.265 at level-id 93", OfferWithHevc(93), "H265", "level-id=93", true, 93, 984, 552},
        {"H.265 at level-id 153", OfferWithHevc(153), "H265", "level-id=153", true, 153, 1920,
         1080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto env = std::make_shared<EngineEnvironment>();
        DisplayInfo display;
        display.id = "DISPLAY1";
        display.deviceName = "\\\\.\\DISPLAY1";
        display.rect = {0, 0, kWidth, kHeight};
        // HEVC is the adapter slot's, which libx265 fills here: the probe's
        // answer is given.
        std::atomic<bool> hardwareHevc{c.hevc};
        auto session =
            std::make_shared<RtcSession>(display, &hardwareHevc, kFps, 4000000, false, env);
        ASSERT_TRUE(session->IsReady());
        const auto answer = session->HandleOffer(c.offer, "127.0.0.1", false, "", c.codec, false);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_NE(answer.value().find(c.answered), std::string::npos) << answer.value();
        {
            std::unique_lock<std::mutex> lock(env->sent->mutex);
            ASSERT_TRUE(env->sent->changed.wait_for(lock, std::chrono::seconds(60), [&] {
                return env->sent->frames.size() >= kFramesWanted;
            })) << session->GetStatus().lastError;
        }
        const SessionStatus status = session->GetStatus();
        session.reset();

        const StreamHeader header = ReadStreamHeader(env->sent->frames, c.hevc);
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
        EXPECT_GT(header.level, 0);
        EXPECT_LE(header.level, c.level);
        EXPECT_EQ(status.width, c.width);
        EXPECT_EQ(status.height, c.height);
        EXPECT_EQ(status.fps, kFps) << "the level carries this picture at the rate asked for";
    }
}

}  // namespace
}  // namespace marlune
