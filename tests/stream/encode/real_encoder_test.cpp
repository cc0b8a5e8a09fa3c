// The encoders against independent tools: every stream decodes with ffmpeg in
// its strictest mode, keyframes carry their parameter sets and sit where they
// were asked for, the picture survives at desktop bitrates and the rate
// follows a live change.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/codec/avcodec_transform.h"
#include "stream/encode/codec_level.h"
#include "stream/encode/encoder_selector.h"
#include "stream/encode/mf_encoder.h"
#include "stream/encode/openh264_library.h"
#include "tests/stream/encode/test_media.h"
#include "tests/testing/result_assertions.h"

namespace marlune {
namespace {

using test::PackagedOpenH264;
using test::TempDir;

// One encoder under test. The name is what MfEncoder::Open receives, texture picks both the device
// passed to Open and the encode call, and hevc picks how NAL headers are read and which file
// extension is used.
struct EncoderCase {
    const char* name;
    bool texture;  // feed device surfaces instead of memory
    bool hevc;
};

// The order matters: tests below take entries 0, 1 and 3 by index, so a new encoder belongs at the
// end.
const EncoderCase kEncoders[] = {
    {"h264_mf_software", false, false},
    {"h264_mf", true, false},
    {"hevc_mf", true, true},
    {"h264_openh264", false, false},
};

// What the sink gathered. timestamps, keyframes and nalTypes grow together, one element for each
// delivered frame, so index i means the same frame in all three.
struct EncodedStream {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> timestamps;
    std::vector<bool> keyframes;
    std::vector<std::vector<int>> nalTypes;
};

class RealEncoderTest : public ::testing::Test {
  protected:
    ::testing::AssertionResult OpenEncoder(MfEncoder& encoder, const EncoderCase& c, int w, int h,
                                           int fps, int bitrate, int level = kNoLevel) {
        // Encoders fed from memory are opened with a null device, the others with the system one,
        // the same device on which Encode later creates its surfaces.
        platform::VideoDevice* device = c.texture ? platform::SystemVideoDevice().get() : nullptr;
        return testing_support::Succeeded(
            encoder.Open(device, c.name, w, h, fps, bitrate, nullptr, 2, level));
    }

    ::testing::AssertionResult Encode(MfEncoder& encoder, const EncoderCase& c,
                                      const std::vector<uint8_t>& frame, int w, int h, uint32_t ts,
                                      bool key, EncodedStream* out) {
        // The lambda holds references to the caller's case and output, so it is good only for the
        // duration of this call. Splitting each frame on its own is what lets a test tie parameter
        // sets to a frame number.
        auto sink = [&](const EncodedFrame& f) {
            out->bytes.insert(out->bytes.end(), f.data, f.data + f.size);
            out->timestamps.push_back(f.rtpTimestamp);
            out->keyframes.push_back(f.keyframe);
            std::vector<int> types;
            for (const auto& nal : test::SplitAnnexB(f.data, f.size, c.hevc))
                types.push_back(nal.type);
            out->nalTypes.push_back(types);
        };
        if (c.texture) {
            // Every frame gets a new surface that is destroyed when this function returns.
            platform::Nv12Texture texture(platform::SystemVideoDevice().get(), w, h, false);
            texture.Upload(frame.data(), w);
            return testing_support::Succeeded(
                encoder.EncodeTexture(&texture, ts, key, sink, false));
        }
        return testing_support::Succeeded(
            encoder.EncodeCpuFrame(frame.data(), ts, key, sink, false));
    }

    PackagedOpenH264 openh264_;
};

// In HEVC, types 19 and 20 are the two IDR slice kinds, and other random access pictures such as
// CRA (21) do not count. In H.264, type 5 is the IDR slice.
bool IsIdr(int type, bool hevc) {
    return hevc ? (type == 19 || type == 20) : type == 5;
}

TEST_F(RealEncoderTest, StreamsDecodeStrictlyWithParameterSetsOnEveryIdr) {
    const int w = 640, h = 360, fps = 30, frames = 60;
    // The gaps, 20 and then 21 frames, are uneven, so an encoder that places keyframes at a fixed
    // interval cannot match this set by chance.
    const std::set<int> forced = {0, 20, 41};
    for (const EncoderCase& c : kEncoders) {
        SCOPED_TRACE(c.name);
        MfEncoder encoder(platform::SystemTransformCatalog(), openh264_.Library());
        ASSERT_TRUE(OpenEncoder(encoder, c, w, h, fps, 4000000));
        TempDir dir;
        std::vector<uint8_t> raw;
        EncodedStream stream;
        std::vector<uint32_t> sent;
        for (int i = 0; i < frames; ++i) {
            const auto frame = test::DesktopFrame(w, h, i);
            raw.insert(raw.end(), frame.begin(), frame.end());
            // Starting at 12345 shows that the encoder hands back the caller's timestamps and does
            // not count from zero on its own; the last frame carries 59 * 3000 + 12345 = 189345.
            const uint32_t ts = static_cast<uint32_t>(i * 3000 + 12345);
            sent.push_back(ts);
            ASSERT_TRUE(Encode(encoder, c, frame, w, h, ts, forced.count(i) > 0, &stream));
        }
        // The count is asserted before the values so that a dropped or split frame is named as
        // such.
        ASSERT_EQ(stream.timestamps.size(), sent.size());
        ASSERT_EQ(stream.timestamps, sent) << "one access unit per frame, timestamps kept";
        std::set<int> idrFrames;
        for (size_t i = 0; i < stream.nalTypes.size(); ++i) {
            const auto& types = stream.nalTypes[i];
            // A picture may be cut into several slices and comes with parameter sets, so one IDR
            // unit among its NAL units is enough to make the frame an IDR.
            bool idr = false;
            for (int t : types)
                idr |= IsIdr(t, c.hevc);
            // Checked both ways: a flag without an IDR in the bytes fails, and so does an IDR that
            // was not flagged.
            EXPECT_EQ(idr, static_cast<bool>(stream.keyframes[i])) << "frame " << i;
            if (!idr)
                continue;
            idrFrames.insert(static_cast<int>(i));
            std::set<int> present(types.begin(), types.end());
            if (c.hevc) {
                EXPECT_TRUE(present.count(32) && present.count(33) && present.count(34))
                    << "VPS, SPS and PPS before IDR at frame " << i;
            } else {
                EXPECT_TRUE(present.count(7) && present.count(8))
                    << "SPS and PPS before IDR at frame " << i;
            }
        }
        // Equality of the sets catches a forced keyframe that did not come as well as an extra one
        // nobody asked for.
        EXPECT_EQ(idrFrames, forced);

        // These are bare elementary streams without a container, and the extension helps the tools
        // recognise the codec.
        const std::string file = dir.File(c.hevc ? "out.hevc" : "out.h264");
        test::WriteFile(file, stream.bytes);
        std::string output;
        EXPECT_EQ(test::StrictlyDecodedFrames(file, &output), frames) << output;
        EXPECT_GE(test::Psnr(raw, test::DecodeToNv12(file)), 35.0);
    }
}

// Viewers' encoders share the cores: one opened alone takes them all, and
// when two more open it goes on with its share from a keyframe, its stream
// still whole.
TEST_F(RealEncoderTest, EncodersShareTheCoresAndKeepStreaming) {
    const int w = 640, h = 360, fps = 30;
    // hardware_concurrency may return 0 when the count is unknown, so the floor of 1 keeps the
    // arithmetic below valid.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const EncoderCase& c = kEncoders[1];  // h264_mf: libx264 on device surfaces
    std::vector<std::unique_ptr<MfEncoder>> encoders;
    std::vector<EncodedStream> streams(3);
    std::vector<uint8_t> raw;
    // Each call adds one more encoder to the vector and opens it. It stays open, and so keeps its
    // share of the cores, until it is removed from the vector.
    auto open = [&] {
        encoders.push_back(
            std::make_unique<MfEncoder>(platform::SystemTransformCatalog(), openh264_.Library()));
        return OpenEncoder(*encoders.back(), c, w, h, fps, 2000000);
    };
    ASSERT_TRUE(open());
    EXPECT_EQ(platform::Libx264ThreadsEach(), cores);
    // The counter runs on through both loops: frames 0 to 4 with one encoder, 5 to 14 with three,
    // so the timestamps and the moving picture of the first stream have no gap.
    int frame = 0;
    for (; frame < 5; ++frame) {
        const auto picture = test::DesktopFrame(w, h, frame);
        raw.insert(raw.end(), picture.begin(), picture.end());
        ASSERT_TRUE(Encode(*encoders[0], c, picture, w, h, frame * 3000, frame == 0, &streams[0]));
    }
    ASSERT_TRUE(open());
    ASSERT_TRUE(open());
    // Integer division with a floor of one thread: 8 cores give 2 each, 2 cores give 1 each.
    EXPECT_EQ(platform::Libx264ThreadsEach(), std::max(1, cores / 3));
    for (; frame < 15; ++frame) {
        const auto picture = test::DesktopFrame(w, h, frame);
        raw.insert(raw.end(), picture.begin(), picture.end());
        for (size_t i = 0; i < encoders.size(); ++i)
            ASSERT_TRUE(Encode(*encoders[i], c, picture, w, h, frame * 3000, false, &streams[i]));
    }
    // No keyframe was requested for frame 5, so a flag there comes from the encoder taking up its
    // smaller share. From three cores on the share is sure to shrink, for example 3 to 1 or 8 to
    // 2; on a single core it stays at 1 and there is nothing to restart for.
    if (cores >= 3)
        EXPECT_TRUE(streams[0].keyframes.at(5)) << "the first frame with fewer threads";
    TempDir dir;
    test::WriteFile(dir.File("first.h264"), streams[0].bytes);
    std::string output;
    // All 15 frames must decode as one stream, across the point where the thread count changed.
    EXPECT_EQ(test::StrictlyDecodedFrames(dir.File("first.h264"), &output), 15) << output;
    EXPECT_GE(test::Psnr(raw, test::DecodeToNv12(dir.File("first.h264"))), 35.0);
    // Shrinking the vector destroys the last two encoders, and the one left must be counted as
    // alone again.
    encoders.resize(1);
    EXPECT_EQ(platform::Libx264ThreadsEach(), cores);
}

TEST_F(RealEncoderTest, OpenH264StreamIsBaselineWithBt709LimitedRange) {
    const EncoderCase c = kEncoders[3];
    const int w = 320, h = 180;
    MfEncoder encoder(platform::SystemTransformCatalog(), openh264_.Library());
    ASSERT_TRUE(OpenEncoder(encoder, c, w, h, 30, 2000000));
    EXPECT_EQ(encoder.FriendlyName(), "OpenH264 (software)");
    EncodedStream stream;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(
            Encode(encoder, c, test::DesktopFrame(w, h, i), w, h, i * 3000, i == 0, &stream));
    // Without this flag a stream that has no SPS at all would pass, since the loop would check
    // nothing.
    bool sawSps = false;
    for (const auto& nal : test::SplitAnnexB(stream.bytes.data(), stream.bytes.size(), false)) {
        if (nal.type != 7)
            continue;
        sawSps = true;
        // Byte 0 of the unit is the NAL header and byte 1 the profile, so two bytes must exist
        // before the read. 66 is the Baseline profile.
        ASSERT_GE(nal.size, 2u);
        EXPECT_EQ(nal.data[1], 66) << "profile_idc";
    }
    EXPECT_TRUE(sawSps);
    TempDir dir;
    test::WriteFile(dir.File("o.h264"), stream.bytes);
    // The options make ffprobe print bare key=value lines. In its terms tv is limited range and
    // iec61966-2-1 the sRGB transfer curve, which goes here with BT.709 primaries and matrix.
    const auto probe = test::RunCommand(
        "ffprobe -v error -select_streams v:0 -show_entries "
        "stream=color_range,color_space,color_primaries,color_transfer -of "
        "default=noprint_wrappers=1 '" +
        dir.File("o.h264") + "'");
    EXPECT_NE(probe.output.find("color_range=tv"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("color_space=bt709"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("color_primaries=bt709"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("color_transfer=iec61966-2-1"), std::string::npos) << probe.output;
}

// The level the viewer's decoder agreed on is the one the parameter sets
// name (3.2 or 4.0 here, where the encoders' own choice for a 720p30 picture
// could be lower), also at the most bits a second the level carries, above
// which OpenH264 refuses to open.
TEST_F(RealEncoderTest, EveryEncoderNamesTheLevelItIsGiven) {
    const int w = 1280, h = 720, fps = 30;
    for (const EncoderCase& c : kEncoders) {
        SCOPED_TRACE(c.name);
        // The standards write levels differently: HEVC stores thirty times the level, so 4.0 is
        // 120, and H.264 ten times, so 3.2 is 32. ffprobe prints the same stored number, which
        // allows the direct comparison below.
        const int level = c.hevc ? 120 : 32;
        // The most the level carries, as the pipeline caps the rate.
        const int bitrate = c.hevc ? 12000000 : 20000000;
        MfEncoder encoder(platform::SystemTransformCatalog(), openh264_.Library());
        ASSERT_TRUE(OpenEncoder(encoder, c, w, h, fps, bitrate, level));
        EncodedStream stream;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(
                Encode(encoder, c, test::DesktopFrame(w, h, i), w, h, i * 3000, i == 0, &stream));
        TempDir dir;
        const std::string file = dir.File(c.hevc ? "l.hevc" : "l.h264");
        test::WriteFile(file, stream.bytes);
        const auto probe = test::RunCommand(
            "ffprobe -v error -select_streams v:0 -show_entries stream=level -of "
            "default=noprint_wrappers=1 '" +
            file + "'");
        // The whole output is compared, and RunCommand merges stderr into it, so an error message
        // from ffprobe fails the test too.
        EXPECT_EQ(probe.output, "level=" + std::to_string(level) + "\n");
    }
}

TEST_F(RealEncoderTest, RateFollowsAStepFromEightToTwoMegabits) {
    // HEVC through libavcodec takes its rate only when it is opened, so the
    // live change is checked on the two H.264 encoders.
    const int w = 1280, h = 720, fps = 30;
    for (const EncoderCase& c : {kEncoders[0], kEncoders[3]}) {
        SCOPED_TRACE(c.name);
        MfEncoder encoder(platform::SystemTransformCatalog(), openh264_.Library());
        ASSERT_TRUE(OpenEncoder(encoder, c, w, h, fps, 8000000));
        std::vector<uint64_t> bytesPerFrame;
        // Four seconds in four parts of 30 frames: 0 to 29 is the start and is not measured, 30 to
        // 59 gives the rate before the step, 60 to 89 is left for settling, and 90 to 119 gives
        // the rate after it.
        const int stepAt = 2 * fps;
        for (int i = 0; i < 4 * fps; ++i) {
            // The rate changes on the open encoder just before frame 60 is encoded, with no
            // keyframe requested.
            if (i == stepAt)
                encoder.SetBitrate(2000000);
            // A new stream for each frame, so its size is that frame's size alone.
            EncodedStream stream;
            ASSERT_TRUE(
                Encode(encoder, c, test::BusyFrame(w, h, i), w, h, i * 3000, i == 0, &stream));
            bytesPerFrame.push_back(stream.bytes.size());
        }
        uint64_t before = 0;
        for (int i = fps; i < stepAt; ++i)
            before += bytesPerFrame[i];
        // The sum covers one second, so bytes times 8 is bits a second. If the content needed less
        // than this, a low rate after the step would prove nothing.
        EXPECT_GT(before * 8, 4000000u) << "content needs more than the lower rate";
        // The second after the step has settled: measure the one that follows.
        uint64_t after = 0;
        for (int i = stepAt + fps; i < stepAt + 2 * fps; ++i)
            after += bytesPerFrame[i];
        // Again exactly one second of frames. The bounds allow a quarter either way of 2 Mbit/s,
        // that is 187500 to 312500 bytes.
        const double rate = static_cast<double>(after) * 8;
        EXPECT_GE(rate, 1500000.0);
        EXPECT_LE(rate, 2500000.0);
    }
}

TEST(RealEncoderSelection, PicksTheMachineEncoders) {
    EXPECT_TRUE(MediaFoundationAvailable());
    EXPECT_TRUE(DetectHardwareHevc()) << "libx265 stands in the adapter's HEVC slot";
    // The selector's environment points to this cache, so it is declared first and outlives the
    // selector.
    EncoderChoiceCache cache;
    EncoderSelectorEnv env;
    env.cache = &cache;
    EncoderSelector selector(env);
    std::string name;
    EXPECT_TRUE(testing_support::Succeeded(
        selector.OpenForCpu(640, 360, EncoderCodec::kH264, 30, 2000000, &name, {}, 0, kNoLevel)));
    EXPECT_EQ(name, "h264_mf_software");
    platform::Nv12Texture texture(platform::SystemVideoDevice().get(), 640, 360, false);
    auto frame = test::DesktopFrame(640, 360, 0);
    texture.Upload(frame.data(), 640);
    EXPECT_TRUE(testing_support::Succeeded(
        selector.OpenForGpu(&texture, EncoderCodec::kHevc, 30, 2000000, 0, kNoLevel, &name, {})));
    EXPECT_EQ(name, "hevc_mf");
    // One selector and one cache served both openings, and the count covers the two together.
    EXPECT_EQ(selector.BenchmarksRun(), 1);
}

}  // namespace
}  // namespace marlune
