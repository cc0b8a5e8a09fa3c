// The encoder object's own rules, over a scripted transform: rate control and
// GOP settings, the profile order, sample times and durations, the repeat
// boost, the timestamp ring, stream changes, asynchronous transforms, the
// near-black check and the error texts.

#include "stream/encode/mf_encoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/stream/encode/colourless_surfaces.h"
#include "tests/stream/encode/fake_transform.h"

namespace marlune {
namespace {

using test::FakeCatalog;
using test::FakeTransformScript;

// The default device and the catalogue's one hardware adapter both use this LUID, so hardware
// opens find an encoder unless a test lists another adapter.
constexpr platform::AdapterLuid kLuid{0, 42};

// Each test drives a real MfEncoder over a scripted transform. The script works in both
// directions: a test sets its fields before Open to choose the transform's behaviour, and
// afterwards reads from it the properties, types, messages and inputs the encoder sent.
class MfEncoderTest : public ::testing::Test {
  protected:
    // The catalogue keeps the address of script_, so a test starts afresh by assigning a new
    // FakeTransformScript to the same object, never by replacing the object.
    MfEncoderTest() : catalog_(&script_), openh264_("", ""), encoder_(catalog_, openh264_) {
        catalog_.hardwareAdapters = {kLuid};
    }

    // The vendor id steers the rate control: 0x8086 gets the peak-constrained list in
    // WritesLowDelayRateControlInOrder, and the default gets CBR.
    std::shared_ptr<platform::VideoDevice> Device(uint32_t vendor = 0x10de,
                                                  platform::AdapterLuid luid = kLuid) {
        platform::VideoAdapterInfo info;
        info.luid = luid;
        info.vendorId = vendor;
        return std::make_shared<platform::VideoDevice>(info);
    }

    // Whether the step succeeded; its error text (empty on success) in error_.
    bool Note(const platform::Result<void>& result) {
        error_ = result.error();
        return result.ok();
    }

    // Opens with neither a capture device nor a separate encode device, so frames come from memory
    // through EncodeCpu. Profile 0 makes the encoder start its search at constrained baseline.
    bool OpenSoftware(int fps = 30, int bitrate = 4000000, int profile = 0) {
        return Note(
            encoder_.Open(nullptr, "h264_mf_software", 64, 32, fps, bitrate, nullptr, profile));
    }

    // Sends one mid-grey 64x32 NV12 frame: 2048 luma bytes and 1024 chroma bytes, 3072 in all. The
    // grey stays clear of the near-black check. Timestamps are 90 kHz RTP ticks, so 3000 is one
    // frame at 30 fps.
    bool EncodeCpu(uint32_t ts, bool key = false, bool repeat = false) {
        std::vector<uint8_t> frame(64 * 32 * 3 / 2, 128);
        return Note(encoder_.EncodeCpuFrame(frame.data(), ts, key, Sink(), repeat));
    }

    // Keeps only the timestamp and the keyframe flag of each unit. The list grows across opens, so
    // tests that loop over cases and read it clear it first.
    EncodedFrameSink Sink() {
        return [this](const EncodedFrame& f) {
            delivered_.push_back({f.rtpTimestamp, f.keyframe});
        };
    }

    // Members are built in this order, and encoder_ takes references to catalog_ and openh264_, so
    // it has to stay below them. Being destroyed first, it can still reach them while it shuts
    // down.
    FakeTransformScript script_;
    FakeCatalog catalog_;
    OpenH264Library openh264_;
    MfEncoder encoder_;
    std::string error_;
    std::vector<std::pair<uint32_t, bool>> delivered_;
};

// The lists are compared whole, so order and repeats count: mode, low latency and bitrates appear
// a second time after the quality setting. CBR sets the peak equal to the mean, 4000000, with a
// buffer of half a second, 2000000 bits. On Intel the peak is 100000000, it is written before the
// mean, and no buffer size is sent. The GOP of 120 frames lasts four seconds at 30 fps.
TEST_F(MfEncoderTest, WritesLowDelayRateControlInOrder) {
    struct Case {
        const char* name;
        uint32_t vendor;
        std::vector<std::pair<platform::CodecProperty, uint32_t>> expected;
    };
    using P = platform::CodecProperty;
    const Case cases[] = {
        {"CBR",
         0x10de,
         {{P::kRateControlMode, 0},
          {P::kBufferSize, 2000000},
          {P::kMeanBitRate, 4000000},
          {P::kMaxBitRate, 4000000},
          {P::kLowLatencyMode, 1},
          {P::kBPictureCount, 0},
          {P::kGopSize, 120},
          {P::kQualityVsSpeed, 50},
          {P::kRateControlMode, 0},
          {P::kLowLatencyMode, 1},
          {P::kMeanBitRate, 4000000},
          {P::kMaxBitRate, 4000000}}},
        {"peak-constrained VBR on Intel",
         0x8086,
         {{P::kRateControlMode, 1},
          {P::kMaxBitRate, 100000000},
          {P::kMeanBitRate, 4000000},
          {P::kLowLatencyMode, 1},
          {P::kBPictureCount, 0},
          {P::kGopSize, 120},
          {P::kQualityVsSpeed, 50},
          {P::kRateControlMode, 1},
          {P::kMaxBitRate, 100000000},
          {P::kLowLatencyMode, 1},
          {P::kMeanBitRate, 4000000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the previous case recorded; without this the property list would hold both
        // cases and the exact comparison would fail.
        script_ = FakeTransformScript{};
        auto device = Device(c.vendor);
        ASSERT_TRUE(Note(encoder_.Open(device.get(), "h264_mf", 64, 32, 30, 4000000, nullptr, 0)))
            << error_;
        EXPECT_EQ(script_.properties, c.expected);
        EXPECT_EQ(script_.device, device.get());
        EXPECT_EQ(script_.messages, (std::vector<platform::TransformMessage>{
                                        platform::TransformMessage::kBeginStreaming,
                                        platform::TransformMessage::kStartOfStream}));
        EXPECT_TRUE(device->MultithreadProtected());
        // Close sends end-of-stream and flush. Closing while the old script is still in place
        // keeps those messages out of the next case's list.
        encoder_.Close();
    }
}

// The GOP is counted in frames: 240 seconds' worth, held at 7200. At 20 fps that is 240 x 20 =
// 4800, at 30 fps exactly 7200, and at 60 fps the 14400 is cut to 7200. The encoder is not closed
// between rounds, so Open must also work on one that is already open.
TEST_F(MfEncoderTest, HevcGopIsCappedAtTwoHours) {
    const std::pair<int, uint32_t> cases[] = {{30, 7200}, {60, 7200}, {20, 4800}};
    for (const auto& [fps, gop] : cases) {
        script_ = FakeTransformScript{};
        script_.acceptedProfiles = {1};  // Main
        auto device = Device();
        ASSERT_TRUE(Note(encoder_.Open(device.get(), "hevc_mf", 64, 32, fps, 1000000, nullptr, 0)));
        EXPECT_EQ(script_.PropertyValues(platform::CodecProperty::kGopSize),
                  std::vector<uint32_t>{gop});
        // One entry means profile 1 was the first one offered and was accepted without any
        // fallback.
        EXPECT_EQ(script_.outputProfiles, (std::vector<std::optional<uint32_t>>{1u}));
        EXPECT_EQ(script_.outputTypes.back().subtype, platform::VideoSubtype::kHevc);
    }
}

// The preference picks where the search starts in the order 100, 77, 256, 66, and from there it
// only moves down: 2 starts at 100, 1 at 77 and 0 at 256. The last attempt names no profile at
// all. The search stops at the first type the transform takes.
TEST_F(MfEncoderTest, TriesH264ProfilesInOrderFromThePreference) {
    using Profiles = std::vector<std::optional<uint32_t>>;
    struct Case {
        const char* name;
        int preference;
        std::set<uint32_t> accepted;
        bool acceptNone;
        // Every profile offered, in order, with nullopt for the attempt without one. When the open
        // succeeds, the last entry is the one accepted.
        Profiles tried;
        bool opens;
    };
    const Case cases[] = {
        {"high first", 2, {100, 77, 256, 66}, true, {100u}, true},
        {"main first", 1, {100, 77, 256, 66}, true, {77u}, true},
        {"constrained baseline first", 0, {100, 77, 256, 66}, true, {256u}, true},
        {"falls through to baseline", 2, {66}, true, {100u, 77u, 256u, 66u}, true},
        {"no profile at all", 1, {}, true, {77u, 256u, 66u, std::nullopt}, true},
        {"nothing accepted", 0, {}, false, {256u, 66u, std::nullopt}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script_ = FakeTransformScript{};
        script_.acceptedProfiles = c.accepted;
        script_.acceptNoProfile = c.acceptNone;
        EXPECT_EQ(OpenSoftware(30, 4000000, c.preference), c.opens);
        EXPECT_EQ(script_.outputProfiles, c.tried);
        // Once even the attempt without a profile is refused, the error carries the transform's
        // name and the result code.
        if (!c.opens)
            EXPECT_EQ(error_, "SetOutputType [Fake Encoder] (HRESULT 0xC00D36B4)");
    }
}

// Opening with fps 0 and bitrate 0 must still give a valid type, so both are raised to 1, and
// Fps() reports the raised value rather than the one passed in.
TEST_F(MfEncoderTest, MediaTypesDescribeBt709LimitedProgressive) {
    ASSERT_TRUE(OpenSoftware(0, 0));
    ASSERT_EQ(script_.outputTypes.size(), 1u);
    ASSERT_EQ(script_.inputTypes.size(), 1u);
    const platform::VideoMediaType& out = script_.outputTypes[0];
    const platform::VideoMediaType& in = script_.inputTypes[0];
    EXPECT_EQ(out.averageBitrate, 1u) << "bitrate 0 counts as 1";
    EXPECT_EQ(out.frameRateNumerator, 1u) << "fps 0 counts as 1";
    EXPECT_EQ(in.subtype, platform::VideoSubtype::kNv12);
    // Size, scan and colour fields must be the same on the input and the output type, so a field
    // set on only one of them fails here.
    for (const platform::VideoMediaType* t : {&out, &in}) {
        EXPECT_EQ(t->width, 64u);
        EXPECT_EQ(t->height, 32u);
        EXPECT_EQ(t->interlaceMode, 2u);
        EXPECT_EQ(t->yuvMatrix, 1u);
        EXPECT_EQ(t->primaries, 2u);
        EXPECT_EQ(t->transfer, 7u);
        EXPECT_EQ(t->nominalRange, 2u);
        EXPECT_EQ(t->aspectNumerator, 1u);
    }
    EXPECT_EQ(encoder_.Fps(), 1);
}

// A gap in 90 kHz ticks becomes 100 ns units by x 1000 / 9, so 3000 ticks give 333333 and 8550
// give 950000. The result is then clamped: 900 ticks give 100000 and are raised to nominal, as are
// a zero gap and a timestamp that goes back. 900000 ticks are ten seconds and are cut to 666666,
// or to 2500000 for a repeat.
TEST_F(MfEncoderTest, SampleTimesFollowTheRtpClockWithinBounds) {
    // fps 30: nominal 333333 (100 ns), longest 666666, or 2500000 for a repeat.
    struct Step {
        uint32_t ts;
        bool repeat;
        int64_t duration;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"regular frames", {{0, false, 333333}, {3000, false, 333333}, {6000, false, 333333}}},
        {"same timestamp twice", {{9000, false, 333333}, {9000, false, 333333}}},
        {"short gap raised to nominal", {{0, false, 333333}, {900, false, 333333}}},
        {"long gap on a frame", {{0, false, 333333}, {900000, false, 666666}}},
        {"long gap on a repeat", {{0, false, 333333}, {900000, true, 2500000}}},
        {"repeat at 95 ms", {{0, false, 333333}, {8550, true, 950000}}},
        {"timestamp going back", {{90000, false, 333333}, {3000, false, 333333}}},
        {"across the 32-bit wrap",
         {{0xFFFFF000u, false, 333333}, {0xFFFFF000u + 3000, false, 333333}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script_ = FakeTransformScript{};
        // Each open restarts the sample clock, so the first frame of every case is expected at
        // time 0 whatever its RTP timestamp.
        ASSERT_TRUE(OpenSoftware());
        int64_t time = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            ASSERT_TRUE(EncodeCpu(c.steps[i].ts, false, c.steps[i].repeat)) << error_;
            const auto& input = script_.inputs.back();
            // A sample's time is the previous time plus its own duration, not the previous
            // sample's. In the 95 ms case the repeat therefore has both time and duration at
            // 950000.
            if (i > 0)
                time += c.steps[i].duration;
            EXPECT_EQ(input.duration, c.steps[i].duration) << "step " << i;
            EXPECT_EQ(input.time, time) << "step " << i;
        }
    }
}

// A repeat stands for a longer stretch, so the mean bitrate is scaled by duration / nominal and
// truncated: 1000000 x 950000 / 333333 = 2850002, and 1000000 x 2500000 / 333333 = 7500007. The
// first frame writes nothing, because the target is already applied.
TEST_F(MfEncoderTest, ARepeatSpendsTheBitsOfItsStretchThenTheTargetReturns) {
    ASSERT_TRUE(OpenSoftware(30, 1000000));
    script_.properties.clear();
    ASSERT_TRUE(EncodeCpu(0));
    ASSERT_TRUE(EncodeCpu(8550, false, true));   // 95 ms: 2.85 x nominal
    ASSERT_TRUE(EncodeCpu(90000, false, true));  // 2500000 units: 7.5 x
    ASSERT_TRUE(EncodeCpu(93000));               // a normal frame writes the target back
    EXPECT_EQ(script_.PropertyValues(platform::CodecProperty::kMeanBitRate),
              (std::vector<uint32_t>{2850002, 7500007, 1000000}));
    EXPECT_EQ(encoder_.AppliedBitrate(), 1000000);

    // Capped at eight times the target and at 100 Mb/s.
    encoder_.SetBitrate(20000000);
    // SetBitrate writes the new mean at once; clearing here leaves only what the repeat writes.
    // 7.5 x 20000000 would be 150000000, below eight times the target, so the 100 Mb/s cap
    // decides.
    script_.properties.clear();
    ASSERT_TRUE(EncodeCpu(900000, false, true));
    EXPECT_EQ(script_.PropertyValues(platform::CodecProperty::kMeanBitRate),
              (std::vector<uint32_t>{100000000}));

    // A target above the cap is never lowered by a repeat.
    encoder_.SetBitrate(150000000);
    script_.properties.clear();
    ASSERT_TRUE(EncodeCpu(1800000, false, true));
    // The cap of 100000000 lies below this target, so the boost writes nothing and the applied
    // rate stays at 150000000.
    EXPECT_TRUE(script_.PropertyValues(platform::CodecProperty::kMeanBitRate).empty());
    EXPECT_EQ(encoder_.AppliedBitrate(), 150000000);
}

// Zero and negative rates leave both the transform and the stored target alone. A positive rate
// goes out immediately, as mean and as maximum, without waiting for the next frame.
TEST_F(MfEncoderTest, SetBitrateIgnoresNonPositiveValues) {
    ASSERT_TRUE(OpenSoftware(30, 3000000));
    script_.properties.clear();
    encoder_.SetBitrate(0);
    encoder_.SetBitrate(-5);
    EXPECT_TRUE(script_.properties.empty());
    EXPECT_EQ(encoder_.Bitrate(), 3000000);
    encoder_.SetBitrate(2000000);
    EXPECT_EQ(script_.PropertyValues(platform::CodecProperty::kMeanBitRate),
              std::vector<uint32_t>{2000000});
    EXPECT_EQ(script_.PropertyValues(platform::CodecProperty::kMaxBitRate),
              std::vector<uint32_t>{2000000});
    EXPECT_EQ(encoder_.Bitrate(), 2000000);
}

// The encoder remembers which RTP timestamp went with each sample time and looks it up when output
// arrives. With a delay of one frame, three inputs give only 1000 and 4000; using the timestamp of
// the current input would give 4000 and 7000 instead.
TEST_F(MfEncoderTest, OutputTimestampsComeFromTheRing) {
    struct Case {
        const char* name;
        int delay;
        // When false, the transform brings no output samples and the encoder has to supply the
        // buffers itself.
        bool providesSamples;
        // Overrides the time on every output sample. The lookup then finds no entry, and the
        // timestamp is computed from the sample time, the same for all three frames.
        std::optional<int64_t> outputTime;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"immediate", 0, true, std::nullopt, {1000, 4000, 7000}},
        {"one frame late, own buffers", 1, false, std::nullopt, {1000, 4000}},
        // 1234567 x 9 / 1000 for a sample time the ring never saw.
        {"unknown sample time", 0, true, 1234567, {11111, 11111, 11111}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script_ = FakeTransformScript{};
        script_.outputDelay = c.delay;
        script_.providesSamples = c.providesSamples;
        script_.outputTimeOverride = c.outputTime;
        delivered_.clear();
        ASSERT_TRUE(OpenSoftware());
        for (uint32_t ts : {1000u, 4000u, 7000u})
            ASSERT_TRUE(EncodeCpu(ts)) << error_;
        std::vector<uint32_t> got;
        for (const auto& d : delivered_)
            got.push_back(d.first);
        EXPECT_EQ(got, c.expected);
    }
}

// Frames 0 and 2 ask for a keyframe. The script notes the request with each input, so a request
// sent after its input would show up on the wrong frame. The last delivered unit is not a key, so
// a request covers one frame only. The asynchronous transform must also have delivered all four
// units by the time the fourth call returns.
TEST_F(MfEncoderTest, KeyframeRequestsReachTheTransformBeforeTheirInput) {
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        script_ = FakeTransformScript{};
        script_.async = async;
        delivered_.clear();
        ASSERT_TRUE(OpenSoftware());
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(EncodeCpu(i * 3000, i == 0 || i == 2)) << error_;
        ASSERT_EQ(script_.inputs.size(), 4u);
        EXPECT_TRUE(script_.inputs[0].forcedKey);
        EXPECT_FALSE(script_.inputs[1].forcedKey);
        EXPECT_TRUE(script_.inputs[2].forcedKey);
        ASSERT_EQ(delivered_.size(), 4u);
        EXPECT_EQ(delivered_[2], (std::pair<uint32_t, bool>{6000, true}));
        EXPECT_EQ(delivered_[3], (std::pair<uint32_t, bool>{9000, false}));
    }
}

// A stream change in place of the first output is not an error: the encoder sets the type the
// transform now offers and the call succeeds. The unit held back is not lost, since both have
// arrived after the second frame.
TEST_F(MfEncoderTest, StreamChangeResetsTheOutputTypeAndCarriesOn) {
    script_.streamChangeAtOutput = 0;
    ASSERT_TRUE(OpenSoftware());
    // Open has already set output types, so the check is for exactly one more than this count.
    const size_t typesBefore = script_.outputTypes.size();
    ASSERT_TRUE(EncodeCpu(0)) << error_;
    EXPECT_EQ(script_.outputTypes.size(), typesBefore + 1) << "the offered type is set";
    ASSERT_TRUE(EncodeCpu(3000)) << error_;
    EXPECT_EQ(delivered_.size(), 2u) << "the held unit comes with the next input";
}

// The transform must receive a surface that belongs to the encoding device, with the picture's
// bytes unchanged, whether that device is the capture device or another one.
TEST_F(MfEncoderTest, SurfacesGoThroughThePoolOrTheReadback) {
    auto capture = Device(0x10de, kLuid);
    auto other = Device(0x1002, platform::AdapterLuid{0, 7});
    catalog_.hardwareAdapters = {kLuid, platform::AdapterLuid{0, 7}};
    platform::Nv12Texture picture(capture.get(), 64, 32, false);
    // The pattern runs from 16 to 215 and repeats every 200 bytes, which is no multiple of the
    // 64-byte row, so neighbouring rows differ and a copy with the wrong stride or offset would
    // show.
    for (size_t i = 0; i < picture.Size(); ++i)
        picture.Data()[i] = static_cast<uint8_t>(16 + i % 200);
    struct Case {
        const char* name;
        std::shared_ptr<platform::VideoDevice> encodeDevice;
    };
    for (const Case& c : {Case{"same GPU", nullptr}, Case{"other GPU", other}}) {
        SCOPED_TRACE(c.name);
        script_ = FakeTransformScript{};
        ASSERT_TRUE(
            Note(encoder_.Open(capture.get(), "h264_mf", 64, 32, 30, 1000000, c.encodeDevice, 0)))
            << error_;
        // Collects the distinct surfaces handed over. Six frames give four entries, because frames
        // five and six reuse surfaces from earlier in the rotation.
        std::set<const platform::Nv12Texture*> pool;
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(Note(encoder_.EncodeTexture(&picture, i * 3000, i == 0, Sink(), false)))
                << error_;
            const auto& input = script_.inputs.back();
            ASSERT_NE(input.surface, nullptr);
            EXPECT_EQ(input.surface->Device(),
                      c.encodeDevice ? c.encodeDevice.get() : capture.get());
            EXPECT_EQ(input.bytes,
                      std::vector<uint8_t>(picture.Data(), picture.Data() + picture.Size()));
            pool.insert(input.surface);
        }
        EXPECT_EQ(pool.size(), 4u) << "four pool surfaces in turn";
        std::vector<uint8_t> cpu(64 * 32 * 3 / 2, 100);
        // A hardware encoder refuses frames from memory; only software encoders take them.
        EXPECT_FALSE(Note(encoder_.EncodeCpuFrame(cpu.data(), 99, false, Sink(), false)));
        EXPECT_EQ(error_, "Software NV12 input requires software encoder");
    }
}

// The software encoder takes a texture here, and each picture is checked before it is encoded: a
// near-black one fails the call. The encoder stays open through all cases, so SurfaceWasBlack must
// describe the latest picture.
TEST_F(MfEncoderTest, AnUnwrittenSurfaceIsReportedBlack) {
    auto capture = Device();
    ASSERT_TRUE(
        Note(encoder_.Open(capture.get(), "h264_mf_software", 64, 32, 30, 1000000, nullptr, 0)));
    for (const auto& c : test::kFlatSurfaceCases) {
        SCOPED_TRACE(c.name);
        platform::Nv12Texture picture(capture.get(), 64, 32, false);
        std::fill(picture.Data(), picture.Data() + 64 * 32, c.luma);
        std::fill(picture.Data() + 64 * 32, picture.Data() + picture.Size(), c.chroma);
        error_.clear();
        EXPECT_EQ(Note(encoder_.EncodeTexture(&picture, 0, false, Sink(), false)), !c.black);
        EXPECT_EQ(encoder_.SurfaceWasBlack(), c.black);
        EXPECT_EQ(error_, c.black ? "la GPU non ha scritto la superficie NV12" : "");
    }
}

// Each row breaks one condition and expects the text for that condition alone. A hardware encoder
// needs a device even if the catalogue lists an adapter, and that adapter must match the device's
// LUID: {9, 9} against {0, 42} finds nothing.
TEST_F(MfEncoderTest, OpenFailuresHaveTheirTexts) {
    struct Case {
        const char* name;
        bool available;
        bool software;
        bool withDevice;
        const char* encoderName;
        const char* error;
    };
    const Case cases[] = {
        {"framework missing", false, true, true, "h264_mf",
         "Media Foundation non disponibile su questo PC: installare il Media Feature Pack di "
         "Windows"},
        {"hardware without a device", true, true, false, "h264_mf",
         "No D3D11 device for hardware encoder"},
        {"no software encoder", true, false, false, "h264_mf_software",
         "No Media Foundation encoder available for h264_mf_software"},
        {"no encoder on the adapter", true, true, true, "hevc_mf",
         "No Media Foundation encoder available for hevc_mf"},
        {"odd size for OpenH264", true, true, false, "h264_openh264",
         "OpenH264: dimensioni del fotogramma non valide"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The catalogue outlives the round, so every field is set again for each case.
        catalog_.available = c.available;
        catalog_.software = c.software;
        catalog_.hardwareAdapters = {};
        // The adapter list is chosen by the case's name, so renaming that row also changes its
        // setup.
        if (std::string(c.name) != "no encoder on the adapter")
            catalog_.hardwareAdapters = {kLuid};
        if (std::string(c.name) == "no encoder on the adapter")
            catalog_.hardwareAdapters = {platform::AdapterLuid{9, 9}};
        auto device = Device();
        // OpenH264 gets the odd width 63. The size is checked before the library: the text is
        // about the dimensions, although no library is loaded.
        const int width = std::string(c.encoderName) == "h264_openh264" ? 63 : 64;
        EXPECT_FALSE(Note(encoder_.Open(c.withDevice ? device.get() : nullptr, c.encoderName, width,
                                        32, 30, 1000000, nullptr, 0)));
        EXPECT_EQ(error_, c.error);
    }
}

// With a valid size the missing library is what stops the open. The encode that follows fails with
// OpenH264's own text, so the failed Open still leaves that path selected.
TEST_F(MfEncoderTest, OpenH264WithoutTheLibraryIsUnavailable) {
    EXPECT_FALSE(Note(encoder_.Open(nullptr, "h264_openh264", 64, 32, 30, 1000000, nullptr, 0)));
    EXPECT_EQ(error_, "OpenH264 non disponibile: la DLL non è ancora stata scaricata dal Bridge");
    std::vector<uint8_t> frame(64 * 32 * 3 / 2, 100);
    EXPECT_FALSE(Note(encoder_.EncodeCpuFrame(frame.data(), 0, true, Sink(), false)));
    EXPECT_EQ(error_, "OpenH264: codificatore non aperto");
}

// End-of-stream must come before flush, and the transform is shut down as well. Encoding after
// Close is an error result, not a crash.
TEST_F(MfEncoderTest, CloseEndsTheStreamAndShutsTheTransformDown) {
    ASSERT_TRUE(OpenSoftware());
    // Removes the two messages sent by Open, so that only those of Close are compared.
    script_.messages.clear();
    encoder_.Close();
    EXPECT_EQ(script_.messages,
              (std::vector<platform::TransformMessage>{platform::TransformMessage::kEndOfStream,
                                                       platform::TransformMessage::kFlush}));
    EXPECT_TRUE(script_.shutdown);
    EXPECT_FALSE(EncodeCpu(0));
}

}  // namespace
}  // namespace marlune
