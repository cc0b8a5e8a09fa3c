/*
 * Codes the normalised band coefficients as split angles and pyramid vector indices, writing each
 * straight to the range coder. QuantAllBands walks the bands upwards, gives each a budget in 1/8
 * bits and carries the unspent part forward. A band then goes through QuantBandStereo, or twice
 * through QuantBand in dual stereo, and QuantPartition halves it until the pulse table can use the
 * budget, when EncodeShape writes the pulses. BandContext is shared by the whole recursion, and
 * its remaining_bits shows what a half really cost. Budgets depend on the coder's position, so
 * changing the order of symbols changes every later decision.
 */
#include "stream/audio/celt_bands.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace marlune::celt {
namespace {

constexpr int kQthetaOffset = 4;
constexpr int kQthetaOffsetTwoPhase = 16;

struct BandContext {
    RangeEncoder* enc;
    const float (*band_energy)[kBands];
    int band;
    int intensity;
    int spread;
    int remaining_bits;
    // True for band 0 of a short-block frame only; QuantAllBands clears it after the first band.
    bool avoid_split_noise;
};

// Fixed-point helpers that the decoder evaluates the same way, bit for bit.
inline int FracMul16(int a, int b) {
    // Rounded a * b / 32768. Both operands are cut to 16 bits first, so larger values would wrap.
    return (16384 + static_cast<int32_t>(static_cast<int16_t>(a)) * static_cast<int16_t>(b)) >> 15;
}

// Cosine over a quarter turn, with x from 0 to 16384 and the result scaled by 32768; x = 8192
// gives 23171. The two end points overflow 16 bits here or in the next helper, so ComputeTheta
// handles them without calling this.
int BitexactCos(int x) {
    int tmp = (4096 + x * x) >> 13;
    int x2 = tmp;
    x2 = (32767 - x2) + FracMul16(x2, (-7651 + FracMul16(x2, (8277 + FracMul16(-626, x2)))));
    return 1 + x2;
}

// log2(isin / icos) in units of 1/2048, so equal arguments give 0. Both must be nonzero and fit 15
// bits: they are shifted up to full 15-bit scale, the polynomial supplies the fraction and the bit
// lengths supply the whole part.
int BitexactLog2Tan(int isin, int icos) {
    int lc = Ilog(static_cast<uint32_t>(icos));
    int ls = Ilog(static_cast<uint32_t>(isin));
    icos <<= 15 - lc;
    isin <<= 15 - ls;
    return (ls - lc) * (1 << 11) + FracMul16(isin, FracMul16(isin, -2597) + 7932) -
           FracMul16(icos, FracMul16(icos, -2597) + 7932);
}

// Finds the table index whose cost is nearest to bits. cache[0] holds the highest index and the
// other entries hold cost minus one, hence the decrement. The result is an index that PulsesOf
// must turn into a pulse count.
int Bits2Pulses(int band, int lm, int bits) {
    const uint8_t* cache = PulseCache(band, lm);
    int lo = 0;
    int hi = cache[0];
    bits--;
    for (int i = 0; i < 6; i++) {
        int mid = (lo + hi + 1) >> 1;
        if (static_cast<int>(cache[mid]) >= bits) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    // Index 0 costs nothing, which is -1 on the reduced scale. A tie takes the cheaper entry, but
    // the nearest entry can still cost more than was asked for.
    if (bits - (lo == 0 ? -1 : static_cast<int>(cache[lo])) <= static_cast<int>(cache[hi]) - bits) {
        return lo;
    }
    return hi;
}

int Pulses2Bits(int band, int lm, int pulses) {
    const uint8_t* cache = PulseCache(band, lm);
    return pulses == 0 ? 0 : cache[pulses] + 1;
}

// Rotates pairs stride apart in place, first upwards and then downwards. Each step reads what the
// previous one wrote, so the loops can't be reordered.
void Rotate1(float* x, int len, int stride, float c, float s) {
    float ms = -s;
    float* p = x;
    for (int i = 0; i < len - stride; i++) {
        float x1 = p[0];
        float x2 = p[stride];
        p[stride] = c * x2 + s * x1;
        *p++ = c * x1 + ms * x2;
    }
    p = &x[len - 2 * stride - 1];
    for (int i = len - 2 * stride - 1; i >= 0; i--) {
        float x1 = p[0];
        float x2 = p[stride];
        p[stride] = c * x2 + s * x1;
        *p-- = c * x1 + ms * x2;
    }
}

// The encoder's direction of the spreading rotation, which the decoder undoes.
void SpreadRotation(float* x, int len, int blocks, int k, int spread) {
    // With pulses for at least half the dimensions the vector is dense enough to need no
    // spreading. This test and the angle use the full length, before it is divided by blocks.
    if (2 * k >= len || spread == kSpreadNone) {
        return;
    }
    const float pi = 3.14159265358979323846f;
    int factor = kSpreadFactor[spread - 1];
    float gain = static_cast<float>(len) / static_cast<float>(len + factor * k);
    float theta = 0.5f * gain * gain;
    float c = std::cos(0.5f * pi * theta);
    // The cosine of the complement is the sine of the same angle, so c and s form a true rotation
    // and energy is kept.
    float s = std::cos(0.5f * pi * (1.0f - theta));
    int stride2 = 0;
    if (len >= 8 * blocks) {
        stride2 = 1;
        // Integer search for about sqrt(len / blocks): 64 coefficients in one block give 8, since
        // 7 * 8 is below 64 and 8 * 9 is not.
        while ((stride2 * stride2 + stride2) * blocks + (blocks >> 2) < len) {
            stride2++;
        }
    }
    len /= blocks;
    for (int i = 0; i < blocks; i++) {
        Rotate1(x + i * len, len, 1, c, -s);
        if (stride2) {
            Rotate1(x + i * len, len, stride2, s, -c);
        }
    }
}

// Destroys x, which is rotated and then replaced by magnitudes in the search. k must be at least
// 1.
void EncodeShape(BandContext* ctx, float* x, int n, int k, int blocks) {
    int pulses[kMaxN];
    SpreadRotation(x, n, blocks, k, ctx->spread);
    PvqSearch(x, pulses, k, n);
    RangeUint(ctx->enc, PvqIndex(pulses, n), PvqV(n, k));
}

// Angle between the energies of two parts: 0 puts everything in the first, 16384 everything in the
// second. The small bias makes two silent parts come out equal, at 8192. In stereo, mid and side
// are measured here without changing x or y.
int StereoItheta(const float* x, const float* y, bool stereo, int n) {
    float emid = 1e-15f;
    float eside = 1e-15f;
    if (stereo) {
        for (int i = 0; i < n; i++) {
            float m = x[i] + y[i];
            float s = x[i] - y[i];
            emid += m * m;
            eside += s * s;
        }
    } else {
        for (int i = 0; i < n; i++) {
            emid += x[i] * x[i];
            eside += y[i] * y[i];
        }
    }
    float mid = std::sqrt(emid);
    float side = std::sqrt(eside);
    return static_cast<int>(std::floor(0.5f + 16384 * 0.63662f * std::atan2(side, mid)));
}

// Number of steps for the angle; 1 means that no angle is coded. Other results are even, so that
// the middle angle is one of the steps. For n = 8 mono, b = 200, offset = 4 and pulse_cap = 16, qb
// is 260 / 15 = 17, or 2 1/8 bits.
int ComputeQn(int n, int b, int offset, int pulse_cap, bool stereo) {
    int n2 = 2 * n - 1;
    if (stereo && n == 2) {
        n2--;
    }
    int qb = (b + n2 * offset) / n2;
    // Holds back pulse_cap plus four bits for the shapes. On a small budget this goes negative and
    // the angle is dropped.
    qb = std::min(b - pulse_cap - (4 << kBitRes), qb);
    qb = std::min(8 << kBitRes, qb);
    if (qb < (1 << kBitRes >> 1)) {
        return 1;
    }
    int qn = kExp2Table8[qb & 0x7] >> (14 - (qb >> kBitRes));
    return (qn + 1) >> 1 << 1;
}

// The inputs are normalised, so the original amplitudes must weight them again. The mix lands in
// x; y is left as it was.
void IntensityMix(const BandContext* ctx, float* x, const float* y, int n) {
    float left = ctx->band_energy[0][ctx->band];
    float right = ctx->band_energy[1][ctx->band];
    float norm = 1e-15f + std::sqrt(1e-15f + left * left + right * right);
    float a1 = left / norm;
    float a2 = right / norm;
    for (int j = 0; j < n; j++) {
        x[j] = a1 * x[j] + a2 * y[j];
    }
}

// Orthonormal, so total energy is kept. Side is r - l while StereoItheta measures l - r, which
// makes no difference once squared. The results are not normalised again, because the pulse search
// compares ratios that don't depend on scale.
void MidSideSplit(float* x, float* y, int n) {
    const float h = 0.70710678f;
    for (int j = 0; j < n; j++) {
        float l = h * x[j];
        float r = h * y[j];
        x[j] = l + r;
        y[j] = r - l;
    }
}

// itheta is the dequantised angle, 0 to 16384. delta is how many 1/8 bits more the second part
// gets than the first. qalloc is what coding the angle cost, which callers must take off
// remaining_bits.
struct Split {
    int itheta;
    int delta;
    int qalloc;
};

Split ComputeTheta(BandContext* ctx, float* x, float* y, int n, int* b, int blocks0, int lm,
                   bool stereo) {
    Split out{0, 0, 0};
    int pulse_cap = kLogN[ctx->band] + lm * (1 << kBitRes);
    int offset = (pulse_cap >> 1) - (stereo && n == 2 ? kQthetaOffsetTwoPhase : kQthetaOffset);
    int qn = ComputeQn(n, *b, offset, pulse_cap, stereo);
    if (stereo && ctx->band >= ctx->intensity) {
        qn = 1;
    }
    int itheta = StereoItheta(x, y, stereo, n);
    uint32_t tell = RangeTellFrac(ctx->enc);
    if (qn != 1) {
        // Rounds to a step: with qn = 8, 5000 becomes step 2, which dequantises to 4096 below.
        itheta = (itheta * qn + 8192) >> 14;
        if (!stereo && ctx->avoid_split_noise && itheta > 0 && itheta < qn) {
            // Don't let a split inject noise into a half that has no energy.
            int unquantized = itheta * 16384 / qn;
            int imid = BitexactCos(unquantized);
            int iside = BitexactCos(16384 - unquantized);
            int delta = FracMul16((n - 1) << 7, BitexactLog2Tan(iside, imid));
            // The shift exceeds the whole budget, so one half would get no bits. Moving the angle
            // to its end gives that half zero energy instead.
            if (delta > *b) {
                itheta = qn;
            } else if (delta < -*b) {
                itheta = 0;
            }
        }
        if (stereo && n > 2) {
            // A step distribution: probability 3 up to the middle, 1 beyond.
            int p0 = 3;
            int x0 = qn / 2;
            // For qn = 8 the total is 19: step 2 takes 6 to 9 and step 6 takes 16 to 17.
            int ft = p0 * (x0 + 1) + x0;
            int fl = itheta <= x0 ? p0 * itheta : (itheta - 1 - x0) + (x0 + 1) * p0;
            int fh = itheta <= x0 ? p0 * (itheta + 1) : (itheta - x0) + (x0 + 1) * p0;
            RangeEncode(ctx->enc, fl, fh, ft);
        } else if (blocks0 > 1 || stereo) {
            RangeUint(ctx->enc, itheta, qn + 1);
        } else {
            // Triangular distribution peaking at the middle.
            int ft = ((qn >> 1) + 1) * ((qn >> 1) + 1);
            // For qn = 8 the total is 25: step 4 takes 10 to 15 and step 8 takes 24 to 25.
            int fs = itheta <= (qn >> 1) ? itheta + 1 : qn + 1 - itheta;
            int fl = itheta <= (qn >> 1) ? itheta * (itheta + 1) >> 1
                                         : ft - ((qn + 1 - itheta) * (qn + 2 - itheta) >> 1);
            RangeEncode(ctx->enc, fl, fl + fs, ft);
        }
        itheta = itheta * 16384 / qn;
        if (stereo) {
            if (itheta == 0) {
                IntensityMix(ctx, x, y, n);
            } else {
                MidSideSplit(x, y, n);
            }
        }
    } else if (stereo) {
        // Side is stronger than mid, so the channels mostly oppose each other. Flipping y keeps
        // them from cancelling in the mix.
        bool inv = itheta > 8192;
        if (inv) {
            for (int j = 0; j < n; j++) {
                y[j] = -y[j];
            }
        }
        IntensityMix(ctx, x, y, n);
        if (*b > 2 << kBitRes && ctx->remaining_bits > 2 << kBitRes) {
            RangeBitLogp(ctx->enc, inv ? 1 : 0, 2);
        }
        itheta = 0;
    }
    out.qalloc = static_cast<int>(RangeTellFrac(ctx->enc) - tell);
    *b -= out.qalloc;
    if (itheta == 0) {
        // Budgets are at most 16383, so a shift of 16384 either way always gives one part
        // everything.
        out.delta = -16384;
    } else if (itheta == 16384) {
        out.delta = 16384;
    } else {
        int imid = BitexactCos(itheta);
        int iside = BitexactCos(16384 - itheta);
        // For n = 8 and a second part of twice the amplitude this is 56, or seven bits: one for
        // each dimension but one.
        out.delta = FracMul16((n - 1) << 7, BitexactLog2Tan(iside, imid));
    }
    out.itheta = itheta;
    return out;
}

void QuantPartition(BandContext* ctx, float* x, int n, int b, int blocks, int lm) {
    const int blocks0 = blocks;
    const uint8_t* cache = PulseCache(ctx->band, lm);
    // Splits when the budget is more than 12 above the dearest table entry, as a single vector
    // could not use it. Each level lowers lm, and recursion ends at -1 or at two coefficients.
    if (lm != -1 && b > cache[cache[0]] + 12 && n > 2) {
        n >>= 1;
        float* y = x + n;
        lm -= 1;
        blocks = (blocks + 1) >> 1;
        Split split = ComputeTheta(ctx, x, y, n, &b, blocks0, lm, false);
        int delta = split.delta;
        // The mask is zero at both ends of the angle, where one half is empty and the shift must
        // stay extreme.
        if (blocks0 > 1 && (split.itheta & 0x3fff)) {
            if (split.itheta > 8192) {
                delta -= delta >> (4 - lm);  // pre-echo masking
            } else {
                // Shrinks the first half's advantage but never reverses it: n = 16 and lm = 2 turn
                // -50 into -34.
                delta = std::min(0, delta + (n << kBitRes >> (5 - lm)));
            }
        }
        int mbits = std::max(0, std::min(b, (b - delta) / 2));
        int sbits = b - mbits;
        ctx->remaining_bits -= split.qalloc;
        int rebalance = ctx->remaining_bits;
        if (mbits >= sbits) {
            QuantPartition(ctx, x, n, mbits, blocks, lm);
            // The drop in remaining_bits is what the first call spent. If it had 100 and used 60,
            // 40 are left and 16 move on, as three bits are kept back. Coding the richer half
            // first lets its surplus reach the poorer one.
            rebalance = mbits - (rebalance - ctx->remaining_bits);
            if (rebalance > 3 << kBitRes && split.itheta != 0) {
                sbits += rebalance - (3 << kBitRes);
            }
            QuantPartition(ctx, y, n, sbits, blocks, lm);
        } else {
            QuantPartition(ctx, y, n, sbits, blocks, lm);
            rebalance = sbits - (rebalance - ctx->remaining_bits);
            if (rebalance > 3 << kBitRes && split.itheta != 16384) {
                mbits += rebalance - (3 << kBitRes);
            }
            QuantPartition(ctx, x, n, mbits, blocks, lm);
        }
        return;
    }
    int q = Bits2Pulses(ctx->band, lm, b);
    int curr_bits = Pulses2Bits(ctx->band, lm, q);
    ctx->remaining_bits -= curr_bits;
    // The nearest table entry may overshoot, so pulses are given up until the frame's budget
    // holds. At q = 0 nothing is written.
    while (ctx->remaining_bits < 0 && q > 0) {
        ctx->remaining_bits += curr_bits;
        q--;
        curr_bits = Pulses2Bits(ctx->band, lm, q);
        ctx->remaining_bits -= curr_bits;
    }
    if (q != 0) {
        EncodeShape(ctx, x, n, PulsesOf(q), blocks);
    }
}

// Short blocks arrive interleaved (coefficient k of block b at k*blocks+b);
// the partition codes them block after block.
void Deinterleave(float* x, int n, int blocks) {
    float tmp[kMaxN];
    int per_block = n / blocks;
    for (int i = 0; i < blocks; i++) {
        for (int j = 0; j < per_block; j++) {
            // With 16 coefficients in 8 blocks, x[9] is coefficient 1 of block 1 and moves to
            // position 3. The partition's halves are then earlier and later blocks.
            tmp[i * per_block + j] = x[j * blocks + i];
        }
    }
    std::copy(tmp, tmp + n, x);
}

void QuantBand(BandContext* ctx, float* x, int n, int b, int blocks) {
    if (blocks > 1) {
        Deinterleave(x, n, blocks);
    }
    QuantPartition(ctx, x, n, b, blocks, kLm);
}

void QuantBandStereo(BandContext* ctx, float* x, float* y, int n, int b, int blocks) {
    Split split = ComputeTheta(ctx, x, y, n, &b, blocks, kLm, true);
    int mbits = std::max(0, std::min(b, (b - split.delta) / 2));
    int sbits = b - mbits;
    ctx->remaining_bits -= split.qalloc;
    int rebalance = ctx->remaining_bits;
    if (mbits >= sbits) {
        QuantBand(ctx, x, n, mbits, blocks);
        rebalance = mbits - (rebalance - ctx->remaining_bits);
        if (rebalance > 3 << kBitRes && split.itheta != 0) {
            sbits += rebalance - (3 << kBitRes);
        }
        QuantBand(ctx, y, n, sbits, blocks);
    } else {
        QuantBand(ctx, y, n, sbits, blocks);
        rebalance = sbits - (rebalance - ctx->remaining_bits);
        if (rebalance > 3 << kBitRes && split.itheta != 16384) {
            mbits += rebalance - (3 << kBitRes);
        }
        QuantBand(ctx, x, n, mbits, blocks);
    }
}

}  // namespace

// Greedy search that maximises xy * xy / yy, the match with the target over the energy of the
// pulses. Signs are set aside and put back at the end. y holds twice the pulse count, so adding a
// pulse raises yy by 1 + y[j].
void PvqSearch(float* x, int* pulses, int k, int n) {
    float y[kMaxN];
    bool negative[kMaxN];
    for (int j = 0; j < n; j++) {
        negative[j] = x[j] < 0;
        x[j] = std::fabs(x[j]);
        pulses[j] = 0;
        y[j] = 0;
    }
    float xy = 0;
    float yy = 0;
    int left = k;
    if (k > (n >> 1)) {
        // Start from the projection onto the pyramid.
        float sum = 0;
        for (int j = 0; j < n; j++) {
            sum += x[j];
        }
        // Written as a negated test so that NaN is caught too; such input becomes a single peak at
        // position 0.
        if (!(sum > 1e-27f && sum < 64)) {
            x[0] = 1.0f;
            for (int j = 1; j < n; j++) {
                x[j] = 0;
            }
            sum = 1.0f;
        }
        // Using k - 1 with floor keeps the start from exceeding k. Magnitudes 0.6, 0.3 and 0.1
        // with k = 5 give 2, 1 and 0, leaving two for the greedy loop.
        float rcp = static_cast<float>(k - 1) / sum;
        for (int j = 0; j < n; j++) {
            pulses[j] = static_cast<int>(std::floor(rcp * x[j]));
            y[j] = static_cast<float>(pulses[j]);
            yy += y[j] * y[j];
            xy += x[j] * y[j];
            y[j] *= 2;
            left -= pulses[j];
        }
    }
    // Flooring loses less than one pulse per position, so this is a backstop that bounds the loop
    // below.
    if (left > n + 3) {
        float tmp = static_cast<float>(left);
        yy += tmp * tmp + tmp * y[0];
        pulses[0] += left;
        left = 0;
    }
    for (int i = 0; i < left; i++) {
        yy += 1;
        int best = 0;
        float best_num = (xy + x[0]) * (xy + x[0]);
        float best_den = yy + y[0];
        for (int j = 1; j < n; j++) {
            float rxy = xy + x[j];
            float num = rxy * rxy;
            float den = yy + y[j];
            // Compares the two fractions by cross-multiplying, which is valid because both
            // denominators are positive. Ties keep the lower position.
            if (best_den * num > den * best_num) {
                best_den = den;
                best_num = num;
                best = j;
            }
        }
        xy += x[best];
        yy += y[best];
        y[best] += 2;
        pulses[best]++;
    }
    for (int j = 0; j < n; j++) {
        if (negative[j]) {
            pulses[j] = -pulses[j];
        }
    }
}

// Walks from the last position to the first, with k counting the pulses met so far, and adds the
// number of vectors that sort earlier. Needs n of at least 2. For n = 2 and one pulse, {1,0},
// {0,1}, {0,-1} and {-1,0} get 0, 1, 2 and 3.
uint32_t PvqIndex(const int* pulses, int n) {
    int j = n - 1;
    uint32_t index = pulses[j] < 0;
    int k = std::abs(pulses[j]);
    do {
        j--;
        index += PvqU(n - j, k);
        k += std::abs(pulses[j]);
        if (pulses[j] < 0) {
            index += PvqU(n - j, k + 1);
        }
    } while (j > 0);
    return index;
}

void QuantAllBands(RangeEncoder* enc, float* x, float* y,
                   const float band_energy[kChannels][kBands], const Allocation& alloc, int spread,
                   int blocks, int total_bits) {
    BandContext ctx{};
    ctx.enc = enc;
    ctx.band_energy = band_energy;
    ctx.intensity = alloc.intensity;
    ctx.spread = spread;
    ctx.avoid_split_noise = blocks > 1;
    int balance = alloc.balance;
    bool dual_stereo = alloc.dual_stereo != 0;
    for (int i = 0; i < kBands; i++) {
        ctx.band = i;
        float* bx = x + kM * kBandEdges[i];
        float* by = y + kM * kBandEdges[i];
        int n = kM * BandWidth(i);
        int tell = static_cast<int>(RangeTellFrac(enc));
        if (i != 0) {
            // Together with the addition at the end of the loop this adds allocation minus real
            // cost. A band allotted 100 that moves the coder from 500 to 580 leaves 20.
            balance -= tell;
        }
        int remaining = total_bits - tell - 1;
        ctx.remaining_bits = remaining;
        int b = 0;
        if (i <= alloc.coded_bands - 1) {
            // The surplus is spread over up to three coded bands. Bands past coded_bands keep b =
            // 0 and write no symbols.
            int curr_balance = balance / std::min(3, alloc.coded_bands - i);
            b = std::max(0,
                         std::min(16383, std::min(remaining + 1, alloc.pulses[i] + curr_balance)));
        }
        if (dual_stereo && i == alloc.intensity) {
            dual_stereo = false;
        }
        if (dual_stereo) {
            QuantBand(&ctx, bx, n, b / 2, blocks);
            QuantBand(&ctx, by, n, b / 2, blocks);
        } else {
            QuantBandStereo(&ctx, bx, by, n, b, blocks);
        }
        balance += alloc.pulses[i] + tell;
        ctx.avoid_split_noise = false;
    }
}

}  // namespace marlune::celt
