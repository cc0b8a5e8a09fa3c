// OpenH264 fed with device surfaces: the picture is read back through a
// CPU-readable surface of the capture device and encoded exactly as the same
// picture in memory would be; a surface the GPU left without colour, a missing
// or unusable readback surface are refused with their texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/codec/transform_status.h"
#include "stream/encode/mf_encoder.h"
#include "tests/stream/encode/colourless_surfaces.h"
#include "tests/stream/encode/test_media.h"

namespace marlune {
namespace {

// 320 by 180 in NV12 makes 57600 luma bytes followed by 28800 chroma bytes, 86400 a picture.
constexpr int kWidth = 320;
constexpr int kHeight = 180;

// A capture device that cannot make CPU-readable surfaces.
class NoReadbackDevice : public platform::VideoDevice {
  public:
    NoReadbackDevice() : platform::VideoDevice(platform::VideoAdapterInfo{}) {}
    std::unique_ptr<platform::Nv12Texture> CreateTexture(int width, int height, bool cpuRead,
                                                         int32_t* status) override {
        // Only the CPU-readable request fails; plain surfaces still come from the base device. The
        // status has to be set along with the null return, because its code is what the expected
        // text prints as 0x8007000e.
        if (!cpuRead)
            return platform::VideoDevice::CreateTexture(width, height, cpuRead, status);
        *status = platform::kTransformOutOfMemory;
        return nullptr;
    }
};

// Three records of one stream: the joined bytes, and one timestamp and one keyframe flag for each
// call of the sink, so the two lists share their index.
struct Output {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> timestamps;
    std::vector<bool> keyframes;

    EncodedFrameSink Sink() {
        // The sink captures this, so the Output must stay alive and in place while an encoder may
        // call it. The frame's bytes are copied during the call and f.data is not kept.
        return [this](const EncodedFrame& f) {
            bytes.insert(bytes.end(), f.data, f.data + f.size);
            timestamps.push_back(f.rtpTimestamp);
            keyframes.push_back(f.keyframe);
        };
    }
};

// openh264_ has to stay declared above encoder_: members are built in declaration order, and the
// encoder's constructor takes the library from it. In the reverse order of destruction the encoder
// also goes before the library and its folder.
class OpenH264TextureTest : public ::testing::Test {
  protected:
    OpenH264TextureTest() : encoder_(platform::SystemTransformCatalog(), openh264_.Library()) {}

    // Whether the step succeeded; its error text (empty on success) in error_.
    bool Note(const platform::Result<void>& result) {
        error_ = result.error();
        return result.ok();
    }

    bool Open(platform::VideoDevice* capture) {
        return Note(
            encoder_.Open(capture, "h264_openh264", kWidth, kHeight, 30, 2000000, nullptr, 0));
    }

    // The picture must hold width * height * 3 / 2 bytes in tightly packed rows, which is why the
    // width is also what Upload gets as its second argument.
    platform::Nv12Texture Surface(const std::vector<uint8_t>& picture, int width = kWidth,
                                  int height = kHeight) {
        platform::Nv12Texture texture(&capture_, width, height, false);
        texture.Upload(picture.data(), width);
        return texture;
    }

    test::PackagedOpenH264 openh264_;
    platform::VideoDevice capture_{platform::VideoAdapterInfo{}};
    MfEncoder encoder_;
    std::string error_;
    Output out_;
};

TEST_F(OpenH264TextureTest, ASurfaceEncodesLikeTheSamePictureInMemory) {
    // The reference encoder has no capture device but the same name, size, rate and bitrate, so a
    // difference in the output can only come from the way the picture travelled.
    MfEncoder memoryEncoder(platform::SystemTransformCatalog(), openh264_.Library());
    ASSERT_TRUE(Note(
        memoryEncoder.Open(nullptr, "h264_openh264", kWidth, kHeight, 30, 2000000, nullptr, 0)))
        << error_;
    ASSERT_TRUE(Open(&capture_)) << error_;
    Output memory;
    std::vector<uint8_t> raw;
    const int frames = 12;
    for (int i = 0; i < frames; ++i) {
        const auto picture = test::DesktopFrame(kWidth, kHeight, i);
        raw.insert(raw.end(), picture.begin(), picture.end());
        // 3000 ticks are one frame at 30 a second on the 90 kHz video clock: 5000, 8000, and so on
        // up to 38000 for the twelfth picture.
        const uint32_t ts = 5000 + i * 3000;
        // The request at frame 7 covers a keyframe in the middle of a running stream, besides the
        // one that starts it.
        const bool key = i == 0 || i == 7;
        const platform::Nv12Texture surface = Surface(picture);
        ASSERT_TRUE(Note(encoder_.EncodeTexture(&surface, ts, key, out_.Sink(), false))) << error_;
        EXPECT_FALSE(encoder_.SurfaceWasBlack());
        ASSERT_TRUE(
            Note(memoryEncoder.EncodeCpuFrame(picture.data(), ts, key, memory.Sink(), false)))
            << error_;
    }
    EXPECT_EQ(out_.bytes, memory.bytes) << "the readback hands the encoder the same planes";
    EXPECT_EQ(out_.timestamps, memory.timestamps);
    EXPECT_EQ(out_.keyframes, memory.keyframes);
    // Asserted, not just expected, because the next line indexes elements 0 and 7.
    ASSERT_EQ(out_.keyframes.size(), static_cast<size_t>(frames));
    EXPECT_TRUE(out_.keyframes[0] && out_.keyframes[7]);

    test::TempDir dir;
    const std::string file = dir.File("surface.h264");
    test::WriteFile(file, out_.bytes);
    std::string output;
    EXPECT_EQ(test::StrictlyDecodedFrames(file, &output), frames) << output;
    // Psnr answers -1 when the lengths differ, so a lost or doubled picture fails here as well as
    // a poor one.
    EXPECT_GE(test::Psnr(raw, test::DecodeToNv12(file)), 35.0);
}

TEST_F(OpenH264TextureTest, ReadbackFailuresHaveTheirTexts) {
    NoReadbackDevice noReadback;
    // opens tells which step must fail. When false, Open itself gives the error; when true, Open
    // succeeds and EncodeTexture gives it. The same encoder_ is opened again for each row.
    struct Case {
        const char* name;
        platform::VideoDevice* capture;
        bool opens;
        int surfaceWidth;
        std::string error;
    };
    const Case cases[] = {
        {"opened without a capture device", nullptr, true, kWidth,
         "OpenH264: manca la superficie di lettura"},
        {"the device makes no readback surface", &noReadback, false, kWidth,
         "Create OpenH264 readback surface (HRESULT 0x8007000e)"},
        {"a surface of another size", &capture_, true, kWidth - 2,
         "Read OpenH264 frame (HRESULT 0x80070057)"},
    };
    const auto picture = test::DesktopFrame(kWidth, kHeight, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        error_.clear();
        ASSERT_EQ(Open(c.capture), c.opens) << error_;
        if (c.opens) {
            // The third row is 318 wide, still even so that chroma pairs stay whole, and its
            // picture takes 318 * 180 * 3 / 2 = 85860 bytes.
            std::vector<uint8_t> other(static_cast<size_t>(c.surfaceWidth) * kHeight * 3 / 2, 100);
            const platform::Nv12Texture surface =
                c.surfaceWidth == kWidth ? Surface(picture) : Surface(other, c.surfaceWidth);
            EXPECT_FALSE(Note(encoder_.EncodeTexture(&surface, 0, true, out_.Sink(), false)));
            // A surface that could not be read must not count as black: the two refusals have to
            // stay distinguishable.
            EXPECT_FALSE(encoder_.SurfaceWasBlack());
        }
        EXPECT_EQ(error_, c.error);
        // out_ is not cleared between rows, so a frame let through by an earlier row would show
        // here too.
        EXPECT_TRUE(out_.timestamps.empty()) << "nothing reaches the sink";
    }
}

TEST_F(OpenH264TextureTest, ASurfaceWithoutColourIsReportedBlackAndNotEncoded) {
    ASSERT_TRUE(Open(&capture_)) << error_;
    uint32_t ts = 0;
    for (const auto& c : test::kFlatSurfaceCases) {
        SCOPED_TRACE(c.name);
        // The whole buffer first takes the chroma value, then the first 57600 bytes are
        // overwritten with luma, which leaves the flat chroma plane behind it.
        std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 3 / 2, c.chroma);
        std::fill(picture.begin(), picture.begin() + kWidth * kHeight, c.luma);
        const platform::Nv12Texture surface = Surface(picture);
        // The count before the call serves twice: zero means nothing has been encoded yet, so a
        // keyframe is requested even if earlier surfaces were refused as black, and the last check
        // compares against it.
        const size_t before = out_.timestamps.size();
        error_.clear();
        ts += 3000;
        // Result, flag, text and frame count must agree: a black surface fails, sets the flag and
        // adds no frame, while any other one adds exactly one and leaves the text empty.
        EXPECT_EQ(Note(encoder_.EncodeTexture(&surface, ts, before == 0, out_.Sink(), false)),
                  !c.black);
        EXPECT_EQ(encoder_.SurfaceWasBlack(), c.black);
        EXPECT_EQ(error_, c.black ? "la GPU non ha scritto la superficie NV12" : "");
        EXPECT_EQ(out_.timestamps.size(), before + (c.black ? 0 : 1));
    }
}

}  // namespace
}  // namespace marlune
