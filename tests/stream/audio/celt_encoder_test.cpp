#include "stream/audio/celt_encoder.h"

#include <gtest/gtest.h>
#include <opus/opus.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/stream/audio/audio_analysis.h"
#include "tests/stream/audio/celt_test_signals.h"
#include "tests/stream/audio/ogg_opus_writer.h"

namespace marlune {
namespace {

using testing::CeltSignals;
using testing::Signal;

constexpr int kFrames = 960;

struct DecoderDeleter {
    void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};

class CeltRoundTrip {
  public:
    CeltRoundTrip() : enc_(CeltEncoderCreate()) {
        int err = 0;
        dec_.reset(opus_decoder_create(48000, 2, &err));
    }
    CeltEncoder* encoder() { return enc_.get(); }
    OpusDecoder* decoder() { return dec_.get(); }

  private:
    CeltEncoderPtr enc_;
    std::unique_ptr<OpusDecoder, DecoderDeleter> dec_;
};

class FinalRangeTest : public ::testing::TestWithParam<Signal> {};

// Every packet must leave a conforming decoder in the very range state our
// coder ended in; any desync in energy, allocation or shapes breaks it. Each
// signal must also reach the stereo coding it is there to exercise.
TEST_P(FinalRangeTest, DecoderAgreesOnEveryPacket) {
    const Signal& s = GetParam();
    CeltRoundTrip rt;
    ASSERT_NE(rt.encoder(), nullptr);
    ASSERT_NE(rt.decoder(), nullptr);
    int frames = static_cast<int>(s.pcm.size() / 2 / kFrames);
    std::vector<int16_t> decoded(kFrames * 2);
    for (int f = 0; f < frames; f++) {
        uint8_t packet[kCeltMaxPacket];
        int len = CeltEncoderEncode(rt.encoder(), s.pcm.data() + f * kFrames * 2, packet);
        ASSERT_TRUE(len == 3 || len == 321) << s.name << " frame " << f << " len " << len;
        EXPECT_EQ(packet[0], 0xFC);
        int got = opus_decode(rt.decoder(), packet, len, decoded.data(), kFrames, 0);
        ASSERT_EQ(got, kFrames) << s.name << " frame " << f;
        opus_uint32 range = 0;
        opus_decoder_ctl(rt.decoder(), OPUS_GET_FINAL_RANGE(&range));
        ASSERT_EQ(range, CeltEncoderFinalRange(rt.encoder())) << s.name << " frame " << f;
        CeltFrameDecisions d = CeltEncoderLastDecisions(rt.encoder());
        ASSERT_EQ(d.silence, len == 3 ? 1 : 0) << s.name << " frame " << f;
        if (len != 3) {
            EXPECT_EQ(d.dual_stereo, s.stereo == testing::Stereo::kDual ? 1 : 0)
                << s.name << " frame " << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, FinalRangeTest, ::testing::ValuesIn(CeltSignals(kFrames * 40)),
                         [](const ::testing::TestParamInfo<Signal>& info) {
                             return info.param.name;
                         });

struct Coded {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int16_t> decoded;
};

Coded EncodeDecode(const std::vector<int16_t>& pcm) {
    CeltRoundTrip rt;
    Coded out;
    int frames = static_cast<int>(pcm.size() / 2 / kFrames);
    out.decoded.resize(pcm.size());
    for (int f = 0; f < frames; f++) {
        uint8_t packet[kCeltMaxPacket];
        int len = CeltEncoderEncode(rt.encoder(), pcm.data() + f * kFrames * 2, packet);
        if (len <= 0) {
            ADD_FAILURE() << "encode failed at frame " << f;
            return out;
        }
        out.packets.emplace_back(packet, packet + len);
        int got = opus_decode(rt.decoder(), packet, len, out.decoded.data() + f * kFrames * 2,
                              kFrames, 0);
        EXPECT_EQ(got, kFrames);
    }
    return out;
}

// The first header flags of a CELT frame, read with a range decoder written
// from the bitstream's description, independent of the encoder.
struct FrameFlags {
    bool silence;
    bool postfilter;
    bool transient;
};

FrameFlags ReadFlags(const std::vector<uint8_t>& packet) {
    const uint8_t* buf = packet.data() + 1;
    size_t size = packet.size() - 1;
    size_t offs = 0;
    auto next = [&] { return offs < size ? buf[offs++] : 0; };
    uint32_t rng = 128;
    int rem = next();
    uint32_t val = rng - 1 - (rem >> 1);
    auto normalize = [&] {
        while (rng <= (1u << 23)) {
            rng <<= 8;
            int sym = rem;
            rem = next();
            sym = (sym << 8 | rem) >> 1;
            val = ((val << 8) + (255 & ~sym)) & ((1u << 31) - 1);
        }
    };
    normalize();
    auto bit = [&](int logp) {
        uint32_t s = rng >> logp;
        bool one = val < s;
        if (!one) {
            val -= s;
        }
        rng = one ? s : rng - s;
        normalize();
        return one;
    };
    FrameFlags f{};
    f.silence = bit(15);
    if (!f.silence) {
        f.postfilter = bit(1);
        f.transient = bit(3);
    }
    return f;
}

TEST(CeltEncoderTest, SineKeepsThirtyDecibelsSnr) {
    auto pcm = testing::CeltSignals(kFrames * 30)[3].pcm;  // 1 kHz sine
    Coded c = EncodeDecode(pcm);
    for (int ch = 0; ch < 2; ch++) {
        auto ref = testing::Channel(pcm, ch);
        auto dec = testing::Channel(c.decoded, ch);
        int lag = testing::BestLag(ref, dec, 1000, kFrames * 5, kFrames * 4);
        double snr = testing::SnrDb(ref, dec, lag, kFrames * 5, kFrames * 20);
        EXPECT_GE(snr, 30.0) << "channel " << ch << " lag " << lag;
    }
    // A steady tone is coded with long blocks once it has started.
    for (size_t f = 0; f < c.packets.size(); f++) {
        EXPECT_EQ(c.packets[f].size(), 321u);
        if (f > 0) {
            EXPECT_FALSE(ReadFlags(c.packets[f]).transient) << "frame " << f;
        }
    }
}

// Noise has no structure to exploit, so what must survive is its spectral
// envelope: band energies of the decoded noise follow the input's.
TEST(CeltEncoderTest, NoiseBandEnergiesWithinOneAndAHalfDecibels) {
    auto pcm = testing::CeltSignals(kFrames * 30)[5].pcm;  // white noise
    Coded c = EncodeDecode(pcm);
    const size_t n = 2048;
    for (int ch = 0; ch < 2; ch++) {
        auto ref = testing::Channel(pcm, ch);
        auto dec = testing::Channel(c.decoded, ch);
        int lag = testing::BestLag(ref, dec, 1000, kFrames * 5, kFrames * 4);
        std::vector<double> pr(n / 2), pd(n / 2);
        for (size_t from = kFrames * 5; from + n < kFrames * 28; from += n / 2) {
            auto a = testing::PowerSpectrum(ref, from, n);
            auto b = testing::PowerSpectrum(dec, from + lag, n);
            for (size_t i = 0; i < n / 2; i++) {
                pr[i] += a[i];
                pd[i] += b[i];
            }
        }
        // Band edges in Hz of the coder's own bands, up to 20 kHz.
        static const int kEdges[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12,
                                     14, 16, 20, 24, 28, 34, 40, 48, 60, 78, 100};
        for (int band = 0; band + 1 < 22; band++) {
            double lo = kEdges[band] * 200.0;
            double hi = kEdges[band + 1] * 200.0;
            double er = 0, ed = 0;
            for (size_t i = 0; i < n / 2; i++) {
                double hz = i * 48000.0 / n;
                if (hz >= lo && hz < hi) {
                    er += pr[i];
                    ed += pd[i];
                }
            }
            if (er <= 0) {
                continue;
            }
            double db = 10 * std::log10(ed / er);
            EXPECT_LE(std::fabs(db), 1.5) << "channel " << ch << " band " << band;
        }
    }
}

TEST(CeltEncoderTest, ClickUsesShortBlocksAndKeepsPreEchoLow) {
    auto pcm = testing::CeltSignals(kFrames * 20)[8].pcm;  // clicks after silence
    Coded c = EncodeDecode(pcm);
    // The click sits at sample 4500 of every 9600: frame 4 of each ten.
    for (size_t f = 0; f < c.packets.size(); f++) {
        bool click = f % 10 == 4;
        ASSERT_EQ(c.packets[f].size(), click ? 321u : 3u) << "frame " << f;
        if (click) {
            FrameFlags flags = ReadFlags(c.packets[f]);
            EXPECT_FALSE(flags.silence);
            EXPECT_FALSE(flags.postfilter);
            EXPECT_TRUE(flags.transient) << "frame " << f;
        }
    }
    auto dec = testing::Channel(c.decoded, 0);
    size_t peak_at = 0;
    for (size_t i = 0; i < 9600; i++) {
        if (std::fabs(dec[i]) > std::fabs(dec[peak_at])) {
            peak_at = i;
        }
    }
    double peak = std::fabs(dec[peak_at]);
    ASSERT_GT(peak, 5000.0);
    double pre = 0;
    for (size_t i = peak_at - 960; i < peak_at - 240; i++) {
        pre = std::max(pre, std::fabs(dec[i]));
    }
    EXPECT_LE(20 * std::log10(std::max(pre, 1e-3) / peak), -25.0) << "peak at " << peak_at;
}

struct SizeCase {
    const char* name;
    int16_t level;
    int start;               // first sample (per channel) at the level; zero before
    std::vector<int> sizes;  // packet size of each frame
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class PacketSizeTest : public ::testing::TestWithParam<SizeCase> {};

// Pre-emphasis turns a step into a single sample of its height followed by
// 0.15 of it: 2 falls below the silence threshold, 3 does not, and a step of
// 1 is heard in its own frame. The peak also covers the 120 samples of
// history, so a step inside them carries into the next frame.
TEST_P(PacketSizeTest, StepToAConstant) {
    const SizeCase& sc = GetParam();
    std::vector<int16_t> pcm(kFrames * 2 * sc.sizes.size(), 0);
    std::fill(pcm.begin() + 2 * sc.start, pcm.end(), sc.level);
    Coded c = EncodeDecode(pcm);
    ASSERT_EQ(c.packets.size(), sc.sizes.size());
    for (size_t f = 0; f < c.packets.size(); f++) {
        EXPECT_EQ(static_cast<int>(c.packets[f].size()), sc.sizes[f]) << "frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, PacketSizeTest,
    ::testing::Values(
        SizeCase{"zero", 0, 0, {3, 3, 3, 3, 3}}, SizeCase{"two", 2, 0, {321, 3, 3, 3, 3}},
        SizeCase{"three", 3, 0, {321, 321, 321, 321, 321}},
        SizeCase{"minus_three", -3, 0, {321, 321, 321, 321, 321}},
        SizeCase{"step_of_one", 1, 2 * kFrames + 500, {3, 3, 321, 3, 3}},
        SizeCase{"step_of_one_before_history", 1, 3 * kFrames - 121, {3, 3, 321, 3, 3}},
        SizeCase{"step_of_one_in_history", 1, 3 * kFrames - 120, {3, 3, 321, 321, 3}},
        SizeCase{"step_of_minus_one_last_sample", -1, 3 * kFrames - 1, {3, 3, 321, 321, 3}}),
    [](const ::testing::TestParamInfo<SizeCase>& i) { return i.param.name; });

TEST(CeltEncoderTest, SilencePacketIsTocPlusTwoBytes) {
    std::vector<int16_t> pcm(kFrames * 2, 0);
    CeltEncoderPtr enc(CeltEncoderCreate());
    uint8_t packet[kCeltMaxPacket];
    ASSERT_EQ(CeltEncoderEncode(enc.get(), pcm.data(), packet), 3);
    EXPECT_EQ(packet[0], 0xFC);
    EXPECT_TRUE(ReadFlags(std::vector<uint8_t>(packet, packet + 3)).silence);
}

// After silence the energy predictor starts from -28; the first sound frame
// must still come out at the right level, and the ones after it clean.
TEST(CeltEncoderTest, FrameAfterSilenceDecodesRight) {
    const int frames = 30;
    std::vector<int16_t> pcm(kFrames * 2 * frames, 0);
    for (int i = kFrames * 10; i < kFrames * frames; i++) {
        int16_t v = testing::Clip(10000.0 * std::sin(2 * testing::kPi * 1000 * i / 48000.0));
        pcm[2 * i] = v;
        pcm[2 * i + 1] = v;
    }
    Coded c = EncodeDecode(pcm);
    for (int f = 0; f < 10; f++) {
        EXPECT_EQ(c.packets[f].size(), 3u);
    }
    EXPECT_EQ(c.packets[10].size(), 321u);
    auto ref = testing::Channel(pcm, 0);
    auto dec = testing::Channel(c.decoded, 0);
    int lag = testing::BestLag(ref, dec, 1000, kFrames * 15, kFrames * 4);
    // The first sound frame, once the decoder's delay is accounted for.
    double er = 0, ed = 0;
    for (int i = kFrames * 10 + 240; i < kFrames * 11; i++) {
        er += ref[i] * ref[i];
        ed += dec[i + lag] * dec[i + lag];
    }
    EXPECT_LE(std::fabs(10 * std::log10(ed / er)), 1.5);
    EXPECT_GE(testing::SnrDb(ref, dec, lag, kFrames * 12, kFrames * 15), 30.0);
}

TEST(CeltEncoderTest, BadArgumentsAndBudgets) {
    CeltEncoderPtr enc(CeltEncoderCreate());
    std::vector<int16_t> pcm(kFrames * 2, 1000);
    uint8_t packet[kCeltMaxPacket];
    EXPECT_EQ(CeltEncoderEncode(nullptr, pcm.data(), packet), -1);
    EXPECT_EQ(CeltEncoderEncode(enc.get(), nullptr, packet), -1);
    EXPECT_EQ(CeltEncoderEncode(enc.get(), pcm.data(), nullptr), -1);
    CeltEncoderSetFrameBytes(enc.get(), 2);
    EXPECT_EQ(CeltEncoderEncode(enc.get(), pcm.data(), packet), -1);
    CeltEncoderDestroy(nullptr);
}

// The state starts with these 32-bit words, in this order.
enum StateWord { kNominalBitrate, kFrameBytes, kPrevCodedBands, kSpreadDecision };

int32_t StateWordOf(const CeltEncoder* st, StateWord w) {
    return reinterpret_cast<const int32_t*>(st)[w];
}

struct SpreadCase {
    const char* name;
    int frame_bytes;  // of the frame after the tone
    bool click;       // that frame holds a click (short blocks), else more tone
    int32_t expected;
};

class SpreadStateTest : public ::testing::TestWithParam<SpreadCase> {};

// A steady tone leaves a tonal decision behind. The frame after it stores
// the decision it used: the analysis's own, or normal spreading whenever the
// analysis does not run, including a frame with no room to signal it.
TEST_P(SpreadStateTest, StoresTheDecisionTheFrameUsed) {
    const SpreadCase& sc = GetParam();
    auto signals = testing::CeltSignals(kFrames * 5);
    const auto& tone = signals[3].pcm;   // 1 kHz sine
    const auto& click = signals[8].pcm;  // a click in frame 4
    CeltEncoderPtr enc(CeltEncoderCreate());
    uint8_t packet[kCeltMaxPacket];
    for (int f = 0; f < 3; f++) {
        ASSERT_EQ(CeltEncoderEncode(enc.get(), tone.data() + f * kFrames * 2, packet), 321);
    }
    ASSERT_EQ(StateWordOf(enc.get(), kSpreadDecision), 0) << "a pure tone needs no spreading";
    CeltEncoderSetFrameBytes(enc.get(), sc.frame_bytes);
    const int16_t* next = (sc.click ? click : tone).data() + (sc.click ? 4 : 3) * kFrames * 2;
    ASSERT_EQ(CeltEncoderEncode(enc.get(), next, packet), sc.frame_bytes + 1);
    EXPECT_EQ(StateWordOf(enc.get(), kSpreadDecision), sc.expected);
}

INSTANTIATE_TEST_SUITE_P(Frames, SpreadStateTest,
                         ::testing::Values(SpreadCase{"tone", 320, false, 0},
                                           SpreadCase{"click", 320, true, 2},
                                           SpreadCase{"under_twenty_bytes", 12, false, 2},
                                           SpreadCase{"no_room_to_signal", 3, false, 2}),
                         [](const ::testing::TestParamInfo<SpreadCase>& i) {
                             return i.param.name;
                         });

struct BudgetCase {
    int frame_bytes;
    int packet_size;
    // The intensity band the budget asks for, which the coded-band count
    // limits; -1 where room for the parameter comes and goes.
    int intensity;
};

class FrameBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

// Other budgets stay decodable and in step with the decoder, and code from
// their own intensity band on; the packet never exceeds 480 bytes.
TEST_P(FrameBudgetTest, DecodesWithMatchingRange) {
    const BudgetCase& bc = GetParam();
    auto signals = testing::CeltSignals(kFrames * 8);
    for (const auto& s : signals) {
        CeltRoundTrip rt;
        CeltEncoderSetFrameBytes(rt.encoder(), bc.frame_bytes);
        std::vector<int16_t> decoded(kFrames * 2);
        for (int f = 0; f < 8; f++) {
            uint8_t packet[kCeltMaxPacket];
            int len = CeltEncoderEncode(rt.encoder(), s.pcm.data() + f * kFrames * 2, packet);
            ASSERT_TRUE(len == 3 || len == bc.packet_size) << s.name << " len " << len;
            ASSERT_EQ(opus_decode(rt.decoder(), packet, len, decoded.data(), kFrames, 0), kFrames);
            opus_uint32 range = 0;
            opus_decoder_ctl(rt.decoder(), OPUS_GET_FINAL_RANGE(&range));
            ASSERT_EQ(range, CeltEncoderFinalRange(rt.encoder())) << s.name << " frame " << f;
            CeltFrameDecisions d = CeltEncoderLastDecisions(rt.encoder());
            if (len != 3 && bc.intensity >= 0) {
                EXPECT_EQ(d.intensity, std::min(bc.intensity, d.coded_bands))
                    << s.name << " frame " << f;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Budgets, FrameBudgetTest,
                         ::testing::Values(BudgetCase{3, 4, 0}, BudgetCase{8, 9, -1},
                                           BudgetCase{19, 20, 8}, BudgetCase{40, 41, 8},
                                           BudgetCase{120, 121, 12}, BudgetCase{320, 321, 20},
                                           BudgetCase{479, 480, 21}, BudgetCase{1000, 480, 21}));

// A second, independent decoder: ffmpeg's own Opus decoder must read every
// signal's packets from an Ogg file without complaint.
TEST(CeltEncoderTest, FfmpegNativeDecoderReadsTheStream) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("celt-ogg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    testing::OggOpusWriter ogg;
    size_t total_frames = 0;
    for (const auto& s : testing::CeltSignals(kFrames * 10)) {
        Coded c = EncodeDecode(s.pcm);
        for (size_t i = 0; i < c.packets.size(); i++) {
            total_frames++;
            ogg.Add(c.packets[i], false);
        }
    }
    std::vector<int16_t> pcm(kFrames * 2, 1234);
    CeltEncoderPtr enc(CeltEncoderCreate());
    uint8_t packet[kCeltMaxPacket];
    int len = CeltEncoderEncode(enc.get(), pcm.data(), packet);
    ogg.Add(std::vector<uint8_t>(packet, packet + len), true);
    total_frames++;
    std::filesystem::path in = dir / "stream.opus";
    std::filesystem::path out = dir / "stream.raw";
    std::filesystem::path log = dir / "ffmpeg.log";
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(ogg.bytes().data()),
                static_cast<std::streamsize>(ogg.bytes().size()));
    }
    std::string cmd = "ffmpeg -nostdin -v error -c:a opus -i '" + in.string() +
                      "' -f s16le -ac 2 -ar 48000 -y '" + out.string() + "' 2>'" + log.string() +
                      "'";
    int rc = std::system(cmd.c_str());
    std::ifstream lf(log);
    std::string errors((std::istreambuf_iterator<char>(lf)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(std::filesystem::file_size(out), total_frames * kFrames * 4);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace marlune
