#pragma once

// Constant data of the 48 kHz, 20 ms, stereo CELT mode, and the pulse
// tables derived from the codeword counts.

#include <cstdint>

namespace marlune::celt {

constexpr int kBands = 21;
constexpr int kLm = 3;
constexpr int kM = 1 << kLm;
constexpr int kChannels = 2;
constexpr int kOverlap = 120;
constexpr int kFrame = 960;
constexpr int kBitRes = 3;
constexpr int kMaxFineBits = 8;
constexpr int kFineOffset = 21;
constexpr int kAllocVectors = 11;
constexpr int kMaxPseudo = 40;
constexpr int kMaxN = 176;  // widest band at 20 ms
constexpr int kMaxPulses = 128;

enum Spread { kSpreadNone = 0, kSpreadLight = 1, kSpreadNormal = 2, kSpreadAggressive = 3 };

extern const int16_t kBandEdges[kBands + 1];
extern const float kEnergyMeans[kBands];
extern const uint8_t kBandAllocation[kAllocVectors * kBands];
extern const uint8_t kBandCaps[kBands];
extern const uint8_t kEnergyModelInter[2 * kBands];
extern const uint8_t kEnergyModelIntra[2 * kBands];
extern const uint8_t kSpreadIcdf[4];
extern const uint8_t kTrimIcdf[11];
extern const uint8_t kSmallEnergyIcdf[3];
extern const int16_t kLogN[kBands];
extern const uint8_t kLog2FracTable[24];
extern const int kSpreadFactor[3];
extern const int16_t kExp2Table8[8];
extern const int8_t kTfSelectTable[8];

inline int BandWidth(int band) {
    return kBandEdges[band + 1] - kBandEdges[band];
}

// Pseudo-pulse index to pulse count.
inline int PulsesOf(int q) {
    return q < 8 ? q : (8 + (q & 7)) << ((q >> 3) - 1);
}

// The bit cost table of a band at a given LM (-1..3): entry 0 holds the
// largest pseudo-pulse index, entry q the cost of q in 1/8 bits minus one.
// Null for an empty band.
const uint8_t* PulseCache(int band, int lm);

// Codeword counts U(n, k) for n <= kMaxN, k <= kMaxPulses + 1, saturated
// at 32 bits (values that are ever used fit).
uint32_t PvqU(int n, int k);
inline uint32_t PvqV(int n, int k) {
    return PvqU(n, k) + PvqU(n, k + 1);
}

// log2(val) in 1/2^frac steps, rounded up.
int Log2Frac(uint32_t val, int frac);

}  // namespace marlune::celt
