#include "stream/audio/celt_tables.h"

#include <algorithm>
#include <cstring>

namespace marlune::celt {

const int16_t kBandEdges[kBands + 1] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12,
                                        14, 16, 20, 24, 28, 34, 40, 48, 60, 78, 100};

const float kEnergyMeans[kBands] = {
    6.437500f, 6.250000f, 5.750000f, 5.312500f, 5.062500f, 4.812500f, 4.500000f,
    4.375000f, 4.875000f, 4.687500f, 4.562500f, 4.437500f, 4.875000f, 4.625000f,
    4.312500f, 4.500000f, 4.375000f, 4.625000f, 4.750000f, 4.437500f, 3.750000f};

// Allocation vectors in 1/32 bit per coefficient, one row per quality step.
const uint8_t kBandAllocation[kAllocVectors * kBands] = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   90,  80,  75,  69,  63,  56,  49,  40,  34,  29,  20,  18,  10,  0,   0,
    0,   0,   0,   0,   0,   0,   110, 100, 90,  84,  78,  71,  65,  58,  51,  45,  39,  32,
    26,  20,  12,  0,   0,   0,   0,   0,   0,   118, 110, 103, 93,  86,  80,  75,  70,  65,
    59,  53,  47,  40,  31,  23,  15,  4,   0,   0,   0,   0,   126, 119, 112, 104, 95,  89,
    83,  78,  72,  66,  60,  54,  47,  39,  32,  25,  17,  12,  1,   0,   0,   134, 127, 120,
    114, 103, 97,  91,  85,  78,  72,  66,  60,  54,  47,  41,  35,  29,  23,  16,  10,  1,
    144, 137, 130, 124, 113, 107, 101, 95,  88,  82,  76,  70,  64,  57,  51,  45,  39,  33,
    26,  15,  1,   152, 145, 138, 132, 123, 117, 111, 105, 98,  92,  86,  80,  74,  67,  61,
    55,  49,  43,  36,  20,  1,   162, 155, 148, 142, 133, 127, 121, 115, 108, 102, 96,  90,
    84,  77,  71,  65,  59,  53,  46,  30,  1,   172, 165, 158, 152, 143, 137, 131, 125, 118,
    112, 106, 100, 94,  87,  81,  75,  69,  63,  56,  45,  20,  200, 200, 200, 200, 200, 200,
    200, 200, 198, 193, 188, 183, 178, 173, 168, 163, 158, 153, 148, 129, 104,
};

const uint8_t kBandCaps[kBands] = {204, 204, 204, 204, 204, 204, 204, 204, 201, 201, 201,
                                   201, 198, 198, 198, 187, 187, 175, 140, 66,  40};

// Laplace parameters per band: probability of zero and decay, both scaled.
const uint8_t kEnergyModelInter[2 * kBands] = {
    42,  121, 96,  66, 108, 43, 111, 40, 117, 44, 123, 32, 120, 36,
    119, 33,  127, 33, 134, 34, 139, 21, 147, 23, 152, 20, 158, 25,
    154, 26,  166, 21, 173, 16, 184, 13, 184, 10, 150, 13, 139, 15};
const uint8_t kEnergyModelIntra[2 * kBands] = {
    22, 178, 63, 114, 74, 82,  84, 83,  92, 82,  103, 62,  96, 72,  96, 67,  101, 73, 107, 72, 113,
    55, 118, 52, 125, 52, 118, 52, 117, 55, 135, 49,  137, 39, 157, 32, 145, 29,  97, 33,  77, 40};

const uint8_t kSpreadIcdf[4] = {25, 23, 2, 0};
const uint8_t kTrimIcdf[11] = {126, 124, 119, 109, 87, 41, 19, 9, 4, 2, 0};
const uint8_t kSmallEnergyIcdf[3] = {2, 1, 0};

const int16_t kLogN[kBands] = {0, 0,  0,  0,  0,  0,  0,  0,  8,  8, 8,
                               8, 16, 16, 16, 21, 21, 24, 29, 34, 36};

const uint8_t kLog2FracTable[24] = {0,  8,  13, 16, 19, 21, 23, 24, 26, 27, 28, 29,
                                    30, 31, 32, 32, 33, 34, 34, 35, 36, 36, 37, 37};

const int kSpreadFactor[3] = {15, 10, 5};

const int16_t kExp2Table8[8] = {16384, 17866, 19483, 21247, 23170, 25267, 27554, 30048};

// Time-frequency resolution change per (transient, tf_select, tf_res) at 20 ms.
const int8_t kTfSelectTable[8] = {0, -2, 0, -3, 3, 0, 1, -1};

int Log2Frac(uint32_t val, int frac) {
    int l = 32 - __builtin_clz(val);
    if (val & (val - 1)) {
        // Scale to 16 bits, rounding up so the result never underestimates.
        if (l > 16) {
            val = ((val - 1) >> (l - 16)) + 1;
        } else {
            val <<= 16 - l;
        }
        l = (l - 1) << frac;
        do {
            int b = static_cast<int>(val >> 16);
            l += b << frac;
            val = (val + b) >> b;
            val = (val * val + 0x7FFF) >> 15;
        } while (frac-- > 0);
        return l + (val > 0x8000);
    }
    return (l - 1) << frac;
}

namespace {

constexpr uint64_t kSaturate = uint64_t{1} << 40;

struct CodewordTable {
    uint32_t u[kMaxN + 1][kMaxPulses + 2];
    uint64_t wide[kMaxN + 1][kMaxPulses + 3];
};

// U(n, k) of the codeword enumeration, by its recurrence; V(n, k) =
// U(n, k) + U(n, k + 1) counts the vectors of n integers whose magnitudes
// add up to k. Wide values saturate so that size checks stay exact.
const CodewordTable& Codewords() {
    static const CodewordTable* table = [] {
        auto* t = new CodewordTable();
        for (int n = 0; n <= kMaxN; n++) {
            for (int k = 0; k <= kMaxPulses + 2; k++) {
                uint64_t v;
                if (k == 0 || n == 0) {
                    v = 0;
                } else if (n == 1 || k == 1) {
                    v = 1;
                } else {
                    v = t->wide[n - 1][k] + t->wide[n][k - 1] + t->wide[n - 1][k - 1];
                }
                t->wide[n][k] = std::min(v, kSaturate);
                if (k <= kMaxPulses + 1) {
                    t->u[n][k] = static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu));
                }
            }
        }
        return t;
    }();
    return *table;
}

bool FitsIn32(int n, int k) {
    const CodewordTable& t = Codewords();
    return t.wide[n][k] + t.wide[n][k + 1] <= 0xFFFFFFFFu;
}

struct PulseCacheTable {
    int16_t index[5][kBands];
    uint8_t bits[1024];
};

const PulseCacheTable& PulseCaches() {
    static const PulseCacheTable* table = [] {
        auto* t = new PulseCacheTable();
        int by_n[kMaxN + 1];
        std::fill(by_n, by_n + kMaxN + 1, -1);
        int used = 0;
        for (int row = 0; row < 5; row++) {
            for (int band = 0; band < kBands; band++) {
                int n = (BandWidth(band) << row) >> 1;
                if (n == 0) {
                    t->index[row][band] = -1;
                    continue;
                }
                if (by_n[n] < 0) {
                    int k = 0;
                    while (k < kMaxPseudo && FitsIn32(n, PulsesOf(k + 1))) {
                        k++;
                    }
                    uint8_t* entry = t->bits + used;
                    entry[0] = static_cast<uint8_t>(k);
                    for (int q = 1; q <= k; q++) {
                        int pulses = PulsesOf(q);
                        int cost = n == 1 ? 1 << kBitRes : Log2Frac(PvqV(n, pulses), kBitRes);
                        entry[q] = static_cast<uint8_t>(cost - 1);
                    }
                    by_n[n] = used;
                    used += k + 1;
                }
                t->index[row][band] = static_cast<int16_t>(by_n[n]);
            }
        }
        return t;
    }();
    return *table;
}

}  // namespace

uint32_t PvqU(int n, int k) {
    return Codewords().u[n][k];
}

const uint8_t* PulseCache(int band, int lm) {
    const PulseCacheTable& t = PulseCaches();
    int index = t.index[lm + 1][band];
    return index < 0 ? nullptr : t.bits + index;
}

}  // namespace marlune::celt
