// Encoder selection over scripted encoders on scripted adapters: the measured
// tiers, the cache of choices, the software and last-resort fallbacks with
// their texts, the force variable and the hardware HEVC probe.

#include "stream/encode/encoder_selector.h"

#include "platform/codec/transform_status.h"
#include "stream/encode/codec_level.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "tests/testing/result_assertions.h"

namespace marlune {
namespace {

// The defaults describe a good encoder: it opens, takes 1 ms a frame, holds nothing back and flags
// its keyframes. A test changes just the trait it is about.
struct Behaviour {
    bool opens = true;
    std::string error = "scripted failure";
    // Added to the fake clock per texture encoded. At 30 fps a frame has about 33,333 us, so 5,000
    // keeps up and 40,000 does not.
    int64_t latencyUs = 1000;
    // Frames held back before output starts. With 2, the first two calls emit nothing and the
    // third emits the frame of the first.
    int lagFrames = 0;
    bool marksKeyframes = true;
};

// Time shared by the scripted encoders, which advance it, and the selector, which reads it through
// nowUs. Measured latencies are therefore exact and do not depend on the speed of the machine.
class FakeClock {
  public:
    int64_t now = 1000000;
};

class ScriptedEncoder : public VideoEncoder {
  public:
    // The behaviour is copied, so changing the opener's map later does not alter an encoder that
    // is already open.
    ScriptedEncoder(Behaviour b, FakeClock* clock) : b_(b), clock_(clock) {}
    platform::Result<void> EncodeTexture(const platform::Nv12Texture*, uint32_t ts, bool key,
                                         const EncodedFrameSink& sink, bool) override {
        clock_->now += b_.latencyUs;
        queue_.push_back({ts, key});
        // The queue already holds the current frame, so with a lag of 0 the frame leaves in the
        // same call. At most one frame leaves per call, with the timestamp and key request it came
        // in with.
        if (static_cast<int>(queue_.size()) > b_.lagFrames) {
            const auto [unit, isKey] = queue_.front();
            queue_.pop_front();
            // The payload is a local byte: the pointer handed to the sink is valid only while the
            // sink runs.
            uint8_t byte = 0;
            sink(EncodedFrame{&byte, 1, unit, isKey && b_.marksKeyframes});
        }
        return {};
    }
    // Accepts the frame but emits nothing and leaves the clock alone, so a CPU path can be tested
    // for which encoder opens, not for its output or speed.
    platform::Result<void> EncodeCpuFrame(const uint8_t*, uint32_t, bool, const EncodedFrameSink&,
                                          bool) override {
        return {};
    }
    void SetBitrate(int b) override { bitrate_ = b; }
    int Bitrate() const override { return bitrate_; }
    bool SurfaceWasBlack() const override { return false; }
    void Close() override {}

  private:
    Behaviour b_;
    FakeClock* clock_;
    std::deque<std::pair<uint32_t, bool>> queue_;
    int bitrate_ = 0;
};

// Scripts encoders by "name@luid-low" ("h264_mf@1"), or by bare name.
class ScriptedOpener : public EncoderOpener {
  public:
    explicit ScriptedOpener(FakeClock* clock) : clock_(clock) {}
    std::map<std::string, Behaviour> behaviours;
    std::vector<std::string> opened;

    // Looks for a script under "name@luid" first and then under the bare name, so a bare entry
    // serves any adapter. With only "h264_openh264" scripted, an open on adapter 1 is recorded as
    // "h264_openh264@1" and still succeeds. A name with no entry fails with "absent".
    platform::Result<std::unique_ptr<VideoEncoder>> Open(const EncoderOpenRequest& r) override {
        // An explicit encode device wins over the capture device; that is how an open on another
        // GPU gets a key of its own.
        platform::VideoDevice* device = r.encodeDevice ? r.encodeDevice.get() : r.captureDevice;
        const std::string key =
            device ? r.name + "@" + std::to_string(device->Adapter().luid.low) : r.name;
        // Recorded before the lookup, so attempts that fail are listed too.
        opened.push_back(key);
        auto it = behaviours.find(key);
        if (it == behaviours.end())
            it = behaviours.find(r.name);
        if (it == behaviours.end() || !it->second.opens)
            return platform::Error{it == behaviours.end() ? "absent" : it->second.error};
        return std::unique_ptr<VideoEncoder>(std::make_unique<ScriptedEncoder>(it->second, clock_));
    }

  private:
    FakeClock* clock_;
};

class FakeAdapters : public platform::VideoAdapterSource {
  public:
    std::vector<platform::VideoAdapterInfo> adapters;
    // Returning false past the last entry is what ends an enumeration by rising index.
    bool EnumAdapter(uint32_t index, platform::VideoAdapterInfo* out) override {
        if (index >= adapters.size())
            return false;
        *out = adapters[index];
        return true;
    }
    std::shared_ptr<platform::VideoDevice> CreateDevice(const platform::VideoAdapterInfo& a,
                                                        int32_t* status) override {
        *status = platform::kTransformOk;
        return std::make_shared<platform::VideoDevice>(a);
    }
};

// The second LUID member is the low part that the opener puts in its keys. Index and LUID differ
// on purpose in the fixture: the adapter with index 1 has LUID 2, so the script "h264_mf@2" goes
// with the reported name "h264_mf (GPU 1)".
platform::VideoAdapterInfo Adapter(uint32_t index, uint32_t luid, bool software = false) {
    platform::VideoAdapterInfo a;
    a.index = index;
    a.luid = {0, luid};
    a.software = software;
    return a;
}

// Holds one capture device with LUID 1 and three adapters: the same GPU, another GPU, and a
// software adapter with LUID 3. Members are initialised in order of declaration, so clock_ must
// stay ahead of opener_, and device_ ahead of texture_, which take pointers to them.
class EncoderSelectorTest : public ::testing::Test {
  protected:
    EncoderSelectorTest()
        : opener_(&clock_),
          device_(std::make_shared<platform::VideoDevice>(Adapter(0, 1))),
          texture_(device_.get(), 1280, 720, false) {
        adapters_.adapters = {Adapter(0, 1), Adapter(1, 2), Adapter(2, 3, true)};
    }

    // The callbacks capture this and the pointers are borrowed, so a selector or probe built from
    // the result must not outlive the fixture. Flags are read when a callback runs, but the cache
    // pointer is taken now: replacing cache_ affects only environments made afterwards.
    EncoderSelectorEnv Env() {
        EncoderSelectorEnv env;
        env.opener = &opener_;
        env.adapters = &adapters_;
        env.cache = cache_.get();
        env.forceOpenH264 = [this] { return force_; };
        env.mediaFoundationAvailable = [this] { return mfAvailable_; };
        env.nowUs = [this] { return clock_.now; };
        env.errorLine = [this](const std::string& line) { lines_.push_back(line); };
        return env;
    }

    // Makes a new selector for each call, so a choice can carry over to the next call only through
    // cache_. Benchmark counts add up over the calls of one test.
    std::string OpenGpu(EncoderCodec codec = EncoderCodec::kH264, int fps = 30,
                        std::vector<std::string> rejected = {}) {
        EncoderSelector selector(Env());
        std::string name;
        auto encoder =
            selector.OpenForGpu(&texture_, codec, fps, 4000000, 0, kNoLevel, &name, rejected);
        error_ = encoder.error();
        benchmarks_ += selector.BenchmarksRun();
        return encoder ? name : "none";
    }

    FakeClock clock_;
    ScriptedOpener opener_;
    FakeAdapters adapters_;
    std::unique_ptr<EncoderChoiceCache> cache_ = std::make_unique<EncoderChoiceCache>();
    std::shared_ptr<platform::VideoDevice> device_;
    platform::Nv12Texture texture_;
    bool force_ = false;
    bool mfAvailable_ = true;
    std::string error_;
    std::vector<std::string> lines_;
    int benchmarks_ = 0;
};

TEST_F(EncoderSelectorTest, MeasuredTiersDecide) {
    struct Case {
        const char* name;
        std::map<std::string, Behaviour> behaviours;
        std::string winner;
        bool otherGpuTried;
    };
    Behaviour fast;
    fast.latencyUs = 5000;
    Behaviour slow;
    slow.latencyUs = 40000;  // slower than 30 fps
    Behaviour slower;
    slower.latencyUs = 60000;
    Behaviour lagging;
    lagging.latencyUs = 5000;
    // Its latency alone would keep up at 30 fps; the two frames held back are what disqualify it.
    lagging.lagFrames = 2;
    Behaviour closed;
    closed.opens = false;
    const Case cases[] = {
        {"same GPU keeps up", {{"h264_mf@1", fast}, {"h264_mf@2", fast}}, "h264_mf", false},
        {"other GPU keeps up, same is slow",
         {{"h264_mf@1", slow}, {"h264_mf@2", fast}},
         "h264_mf (GPU 1)",
         true},
        {"only a slow GPU encoder beats software",
         {{"h264_mf@1", slow}, {"h264_mf@2", closed}, {"h264_mf_software", fast}},
         "h264_mf",
         true},
        {"slow same GPU before slower other GPU",
         {{"h264_mf@1", slow}, {"h264_mf@2", slower}},
         "h264_mf",
         true},
        {"lag of two frames does not keep up",
         {{"h264_mf@1", lagging}, {"h264_mf@2", fast}},
         "h264_mf (GPU 1)",
         true},
        {"no GPU encoder: software", {{"h264_mf_software", fast}}, "h264_mf_software", true},
        {"nothing but OpenH264", {{"h264_openh264", fast}}, "h264_openh264", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opener_.behaviours = c.behaviours;
        opener_.opened.clear();
        // The cases share adapter, size and frame rate and so the same cache key. With the old
        // cache, the second case would get the first one's "h264_mf" without measuring.
        cache_ = std::make_unique<EncoderChoiceCache>();
        EXPECT_EQ(OpenGpu(), c.winner) << error_;
        // Tells whether the search went on to the other GPU. It must stop at the capture GPU when
        // that one keeps up.
        const bool tried =
            std::count(opener_.opened.begin(), opener_.opened.end(), "h264_mf@2") > 0;
        EXPECT_EQ(tried, c.otherGpuTried);
    }
}

TEST_F(EncoderSelectorTest, ASecondOpenTakesTheCachedChoiceWithoutMeasuring) {
    Behaviour fast;
    opener_.behaviours = {{"h264_mf@1", fast}};
    EXPECT_EQ(OpenGpu(), "h264_mf");
    EXPECT_EQ(benchmarks_, 1);
    EXPECT_EQ(OpenGpu(), "h264_mf");
    EXPECT_EQ(benchmarks_, 1) << "same key: no benchmark";
    EXPECT_EQ(OpenGpu(EncoderCodec::kH264, 60), "h264_mf");
    EXPECT_EQ(benchmarks_, 2) << "another frame rate is another key";
    // Looked up after the 60 fps open: the entry for 30 fps must still be there beside the newer
    // one.
    EncoderChoiceKey key{0, 1, 1280, 720, 30, 0, 0};
    EXPECT_EQ(cache_->Find(key), "h264_mf");
}

TEST_F(EncoderSelectorTest, FallbackTexts) {
    struct Case {
        const char* name;
        EncoderCodec codec;
        bool cpu;
        std::vector<std::string> rejected;
        std::string error;
    };
    const Case cases[] = {
        {"software and OpenH264 rejected",
         EncoderCodec::kH264,
         false,
         {"h264_mf_software", "h264_openh264"},
         "All encoders failed on this output"},
        {"CPU frames with both rejected",
         EncoderCodec::kH264,
         true,
         {"h264_mf_software", "h264_openh264"},
         "All encoders failed on this output"},
        {"HEVC without an adapter encoder",
         EncoderCodec::kHevc,
         false,
         {},
         "No hardware HEVC encoder available"},
        {"HEVC from CPU frames",
         EncoderCodec::kHevc,
         true,
         {},
         "No hardware HEVC encoder available"},
    };
    Behaviour fast;
    // Both H.264 fallbacks would open if asked, so the H.264 cases fail through the rejected list
    // alone. The HEVC cases show that these encoders do not stand in for another codec.
    opener_.behaviours = {{"h264_mf_software", fast}, {"h264_openh264", fast}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncoderSelector selector(Env());
        std::string name;
        const platform::Result<std::unique_ptr<VideoEncoder>> encoder =
            c.cpu ? selector.OpenForCpu(1280, 720, c.codec, 30, 1000000, &name, c.rejected, 0,
                                        kNoLevel)
                  : selector.OpenForGpu(&texture_, c.codec, 30, 1000000, 0, kNoLevel, &name,
                                        c.rejected);
        EXPECT_TRUE(testing_support::FailedWith(encoder, c.error));
    }
}

TEST_F(EncoderSelectorTest, FailedCandidatesAreReportedOnTheErrorStream) {
    Behaviour closed;
    closed.opens = false;
    closed.error = "device lost";
    Behaviour noKey;
    // This encoder opens and delivers frames, but the requested keyframe comes out unflagged,
    // which is reported as an unusable stream rather than as a failure to open.
    noKey.marksKeyframes = false;
    Behaviour fast;
    opener_.behaviours = {{"h264_mf@1", noKey},
                          {"h264_mf@2", closed},
                          {"h264_mf_software", closed},
                          {"h264_openh264", fast}};
    EXPECT_EQ(OpenGpu(), "h264_openh264");
    // The lines follow the order of the attempts: capture GPU, other GPU, software. The encoder
    // that finally opens adds none.
    EXPECT_EQ(lines_, (std::vector<std::string>{"h264_mf: No usable low-delay stream",
                                                "h264_mf (GPU 1): device lost",
                                                "h264_mf_software: device lost"}));
}

TEST_F(EncoderSelectorTest, ForcedOrMissingFrameworkGoesStraightToOpenH264) {
    Behaviour fast;
    opener_.behaviours = {{"h264_mf@1", fast},
                          {"h264_mf_software", fast},
                          {"h264_openh264", fast},
                          {"hevc_mf@1", fast}};
    // Variant 0 forces OpenH264 with the framework present; variant 1 lacks the framework without
    // forcing. Either condition must be enough by itself.
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant == 0 ? "forced" : "no framework");
        force_ = variant == 0;
        mfAvailable_ = variant == 0;
        opener_.opened.clear();
        EXPECT_EQ(OpenGpu(), "h264_openh264");
        // An exact list, so it also proves that no framework encoder was tried first, although
        // they are scripted to open.
        EXPECT_EQ(opener_.opened, std::vector<std::string>{"h264_openh264@1"});
        EncoderSelector selector(Env());
        std::string name;
        EXPECT_TRUE(testing_support::Succeeded(
            selector.OpenForCpu(64, 32, EncoderCodec::kH264, 30, 1000000, &name, {}, 0, kNoLevel)));
        EXPECT_EQ(name, "h264_openh264");
        HardwareHevcProbe probe(Env());
        EXPECT_FALSE(probe.Detect()) << "HEVC is reported unavailable";
    }
}

TEST(ForceOpenH264, ParsesTheVariable) {
    // A leading 1 is enough, whatever text follows, as "1yes" shows. Length is the other limit:
    // "1234567" passes and "12345678", one longer, does not.
    const std::pair<const char*, bool> cases[] = {
        {nullptr, false},
        {"", false},
        {"0", false},
        {"1", true},
        {"1yes", true},
        {"1234567", true},
        {"12345678", false},
        {"true", false},
        // The limit is 7 characters (UTF-16 units), not 7 bytes of UTF-8.
        {"1\u00e9\u00e9\u00e9\u00e9\u00e9", true},             // 6 characters, 11 bytes
        {"1\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac", true},       // 7 characters, 19 bytes
        {"1\U0001F600\U0001F600\U0001F600", true},             // 7 units, 13 bytes
        {"1\U0001F600\U0001F600\U0001F600\U0001F600", false},  // 9 units
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(ParseForceOpenH264(value), expected) << (value ? value : "(unset)");
}

TEST_F(EncoderSelectorTest, HevcProbeRemembersOnlySuccess) {
    Behaviour fast;
    opener_.behaviours = {};
    {
        HardwareHevcProbe probe(Env());
        EXPECT_FALSE(probe.Detect());
        opener_.behaviours = {{"hevc_mf@2", fast}};
        EXPECT_TRUE(probe.Detect()) << "a failure was not remembered";
        opener_.behaviours = {};
        EXPECT_TRUE(probe.Detect()) << "a success is";
    }
    // Software adapters are skipped even when they would encode.
    opener_.behaviours = {{"hevc_mf@3", fast}};
    // A new probe is needed, since the one above has already remembered a success. LUID 3 is the
    // fixture's software adapter.
    HardwareHevcProbe probe(Env());
    EXPECT_FALSE(probe.Detect());
}

}  // namespace
}  // namespace marlune
