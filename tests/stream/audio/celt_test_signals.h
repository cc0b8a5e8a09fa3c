#pragma once

// Test signals for the CELT encoder: 48 kHz interleaved stereo.

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace marlune::testing {

// How the encoder codes the channels of every non-silent frame at the
// default budget: as mid and side (or intensity) of a pair, or apart.
enum class Stereo { kPaired, kDual };

struct Signal {
    std::string name;
    std::vector<int16_t> pcm;  // interleaved L, R
    Stereo stereo = Stereo::kPaired;
};

inline void PrintTo(const Signal& s, std::ostream* os) {
    *os << s.name;
}

inline int16_t Clip(double v) {
    return static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
}

class Noise {
  public:
    explicit Noise(uint32_t seed) : state_(seed) {}
    // Uniform in [-1, 1).
    double Next() {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<double>(state_ >> 8) / 8388608.0 - 1.0;
    }

  private:
    uint32_t state_;
};

inline std::vector<int16_t> MakeStereo(int frames, double (*left)(int, Noise&),
                                       double (*right)(int, double, Noise&), uint32_t seed = 1) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    Noise noise(seed);
    for (int i = 0; i < frames; i++) {
        double l = left(i, noise);
        pcm[2 * i] = Clip(l);
        pcm[2 * i + 1] = Clip(right(i, l, noise));
    }
    return pcm;
}

constexpr double kPi = 3.14159265358979323846;

// Sample i of two sines at 48 kHz.
inline double TwoTones(int i, double a1, double hz1, double a2, double hz2) {
    return a1 * std::sin(2 * kPi * hz1 * i / 48000.0) + a2 * std::sin(2 * kPi * hz2 * i / 48000.0);
}

inline std::vector<Signal> CeltSignals(int frames) {
    auto same = [](int, double l, Noise&) { return l; };
    std::vector<Signal> s;
    s.push_back({"silence", MakeStereo(
                                frames, [](int, Noise&) { return 0.0; }, same)});
    s.push_back({"constant2", MakeStereo(
                                  frames, [](int, Noise&) { return 2.0; }, same)});
    s.push_back({"constant3", MakeStereo(
                                  frames, [](int, Noise&) { return 3.0; }, same)});
    s.push_back(
        {"sine1k",
         MakeStereo(
             frames, [](int i, Noise&) { return 10000.0 * std::sin(2 * kPi * 1000 * i / 48000.0); },
             same)});
    s.push_back(
        {"low50_high15k",
         MakeStereo(
             frames, [](int i, Noise&) { return TwoTones(i, 8000, 50, 4000, 15000); }, same)});
    // Independent noise per channel: |L - R| + |L + R| averages about 1.41 times
    // |L| + |R|, just above the dual-stereo threshold.
    s.push_back({"white_noise",
                 MakeStereo(
                     frames, [](int, Noise& n) { return 8000.0 * n.Next(); },
                     [](int, double, Noise& n) { return 8000.0 * n.Next(); }),
                 Stereo::kDual});
    // Right = -left: the pair has no mid at all, only side (a theta of a
    // quarter turn). The two sums of the dual-stereo test are equal, so the
    // channels stay paired.
    s.push_back({"inverted_side_only",
                 MakeStereo(
                     frames,
                     [](int i, Noise& n) {
                         return 6000.0 * std::sin(2 * kPi * 440 * i / 48000.0) + 2000.0 * n.Next();
                     },
                     [](int, double l, Noise&) { return -l; })});
    // One channel silent: coded apart below the intensity band; at smaller
    // budgets most bands are intensity-coded.
    s.push_back(
        {"hard_pan",
         MakeStereo(
             frames,
             [](int i, Noise& n) { return TwoTones(i, 7000, 300, 3000, 5000) + 1000.0 * n.Next(); },
             [](int, double, Noise&) { return 0.0; }),
         Stereo::kDual});
    s.push_back({"click_after_silence", MakeStereo(
                                            frames,
                                            [](int i, Noise&) {
                                                int t = i % 9600;
                                                return t >= 4500 && t < 4504 ? 20000.0 : 0.0;
                                            },
                                            same)});
    // Different tones in each channel, uncorrelated: the channels are coded
    // apart because neither mid nor side would be sparser.
    s.push_back(
        {"dual_stereo_tones",
         MakeStereo(
             frames,
             [](int i, Noise& n) { return TwoTones(i, 7000, 440, 2000, 2500) + 800.0 * n.Next(); },
             [](int i, double, Noise& n) {
                 return TwoTones(i, 6000, 660, 2500, 3700) + 800.0 * n.Next();
             }),
         Stereo::kDual});
    s.push_back({"full_scale_square",
                 MakeStereo(
                     frames, [](int i, Noise&) { return (i / 24) % 2 ? 32767.0 : -32768.0; },
                     [](int i, double, Noise&) { return (i / 37) % 2 ? -32768.0 : 32767.0; }),
                 Stereo::kDual});
    return s;
}

}  // namespace marlune::testing
