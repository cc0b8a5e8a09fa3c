#include "stream/audio/celt_allocation.h"

#include <algorithm>

namespace marlune::celt {
namespace {

constexpr int kAllocSteps = 6;

int InterpBits2Pulses(RangeEncoder* enc, int skip_start, const int* bits1, const int* bits2,
                      const int* thresh, const int* cap, int total, int skip_rsv, int intensity_rsv,
                      int dual_stereo_rsv, int prev_coded, Allocation* out) {
    const int alloc_floor = kChannels << kBitRes;
    const int log_m = kLm << kBitRes;
    int* bits = out->pulses;
    int* ebits = out->fine_bits;
    int* fine_priority = out->fine_priority;

    // Bisect the interpolation between the two neighbouring vectors.
    int lo = 0;
    int hi = 1 << kAllocSteps;
    for (int step = 0; step < kAllocSteps; step++) {
        int mid = (lo + hi) >> 1;
        int psum = 0;
        bool done = false;
        for (int j = kBands; j-- > 0;) {
            int tmp = bits1[j] + (mid * bits2[j] >> kAllocSteps);
            if (tmp >= thresh[j] || done) {
                done = true;
                psum += std::min(tmp, cap[j]);
            } else if (tmp >= alloc_floor) {
                psum += alloc_floor;
            }
        }
        if (psum > total) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    int psum = 0;
    bool done = false;
    for (int j = kBands; j-- > 0;) {
        int tmp = bits1[j] + (lo * bits2[j] >> kAllocSteps);
        if (tmp < thresh[j] && !done) {
            tmp = tmp >= alloc_floor ? alloc_floor : 0;
        } else {
            done = true;
        }
        tmp = std::min(tmp, cap[j]);
        bits[j] = tmp;
        psum += tmp;
    }

    // Skip bands from the top while they are not worth their bits.
    int coded = kBands;
    for (;; coded--) {
        int j = coded - 1;
        if (j <= skip_start) {
            total += skip_rsv;
            break;
        }
        int left = total - psum;
        int percoeff = left / (kBandEdges[coded] - kBandEdges[0]);
        left -= (kBandEdges[coded] - kBandEdges[0]) * percoeff;
        int rem = std::max(left - (kBandEdges[j] - kBandEdges[0]), 0);
        int band_width = kBandEdges[coded] - kBandEdges[j];
        int band_bits = bits[j] + percoeff * band_width + rem;
        if (band_bits >= std::max(thresh[j], alloc_floor + (1 << kBitRes))) {
            // The only free choice of the allocation: keep the band when it
            // has enough depth, with hysteresis against the last frame.
            int depth = j < prev_coded ? 7 : 9;
            if (coded <= 2 || band_bits > ((depth * band_width) << kLm << kBitRes) >> 4) {
                RangeBitLogp(enc, 1, 1);
                break;
            }
            RangeBitLogp(enc, 0, 1);
            psum += 1 << kBitRes;
            band_bits -= 1 << kBitRes;
        }
        psum -= bits[j] + intensity_rsv;
        if (intensity_rsv > 0) {
            intensity_rsv = kLog2FracTable[j];
        }
        psum += intensity_rsv;
        if (band_bits >= alloc_floor) {
            psum += alloc_floor;
            bits[j] = alloc_floor;
        } else {
            bits[j] = 0;
        }
    }

    if (intensity_rsv > 0) {
        out->intensity = std::min(out->intensity, coded);
        RangeUint(enc, static_cast<uint32_t>(out->intensity), static_cast<uint32_t>(coded + 1));
    } else {
        out->intensity = 0;
    }
    if (out->intensity <= 0) {
        total += dual_stereo_rsv;
        dual_stereo_rsv = 0;
    }
    if (dual_stereo_rsv > 0) {
        RangeBitLogp(enc, out->dual_stereo, 1);
    } else {
        out->dual_stereo = 0;
    }

    // Spread what is left evenly per coefficient, the remainder from the bottom.
    int left = total - psum;
    int percoeff = left / (kBandEdges[coded] - kBandEdges[0]);
    left -= (kBandEdges[coded] - kBandEdges[0]) * percoeff;
    for (int j = 0; j < coded; j++) {
        bits[j] += percoeff * BandWidth(j);
    }
    for (int j = 0; j < coded; j++) {
        int tmp = std::min(left, BandWidth(j));
        bits[j] += tmp;
        left -= tmp;
    }

    int balance = 0;
    int j = 0;
    for (; j < coded; j++) {
        int n0 = BandWidth(j);
        int n = n0 << kLm;
        int bit = bits[j] + balance;
        int excess;
        if (n > 1) {
            excess = std::max(bit - cap[j], 0);
            bits[j] = bit - excess;
            // One more degree of freedom for a stereo pair coded as mid/side.
            int den = kChannels * n + ((n > 2 && !out->dual_stereo && j < out->intensity) ? 1 : 0);
            int nc_log_n = den * (kLogN[j] + log_m);
            int offset = (nc_log_n >> 1) - den * kFineOffset;
            if (n == 2) {
                offset += den << kBitRes >> 2;
            }
            if (bits[j] + offset < den * 2 << kBitRes) {
                offset += nc_log_n >> 2;
            } else if (bits[j] + offset < den * 3 << kBitRes) {
                offset += nc_log_n >> 3;
            }
            ebits[j] = std::max(0, bits[j] + offset + (den << (kBitRes - 1)));
            ebits[j] = (ebits[j] / den) >> kBitRes;
            if (kChannels * ebits[j] > (bits[j] >> kBitRes)) {
                ebits[j] = bits[j] >> 1 >> kBitRes;
            }
            ebits[j] = std::min(ebits[j], kMaxFineBits);
            fine_priority[j] = ebits[j] * (den << kBitRes) >= bits[j] + offset;
            bits[j] -= kChannels * ebits[j] << kBitRes;
        } else {
            excess = std::max(0, bit - (kChannels << kBitRes));
            bits[j] = bit - excess;
            ebits[j] = 0;
            fine_priority[j] = 1;
        }
        if (excess > 0) {
            int extra_fine = std::min(excess >> (1 + kBitRes), kMaxFineBits - ebits[j]);
            ebits[j] += extra_fine;
            int extra_bits = extra_fine * kChannels << kBitRes;
            fine_priority[j] = extra_bits >= excess - balance;
            excess -= extra_bits;
        }
        balance = excess;
    }
    out->balance = balance;
    for (; j < kBands; j++) {
        ebits[j] = bits[j] >> 1 >> kBitRes;
        bits[j] = 0;
        fine_priority[j] = ebits[j] < 1;
    }
    return coded;
}

}  // namespace

void BandCaps(int* cap) {
    for (int i = 0; i < kBands; i++) {
        int n = BandWidth(i) << kLm;
        cap[i] = (kBandCaps[i] + 64) * kChannels * n >> 2;
    }
}

void ComputeAllocation(RangeEncoder* enc, const int* offsets, const int* cap, int trim, int total,
                       int prev_coded, Allocation* out) {
    total = std::max(total, 0);
    int skip_start = 0;
    int skip_rsv = total >= 1 << kBitRes ? 1 << kBitRes : 0;
    total -= skip_rsv;
    int intensity_rsv = kLog2FracTable[kBands];
    int dual_stereo_rsv = 0;
    if (intensity_rsv > total) {
        intensity_rsv = 0;
    } else {
        total -= intensity_rsv;
        dual_stereo_rsv = total >= 1 << kBitRes ? 1 << kBitRes : 0;
        total -= dual_stereo_rsv;
    }

    int thresh[kBands];
    int trim_offset[kBands];
    for (int j = 0; j < kBands; j++) {
        thresh[j] = std::max(kChannels << kBitRes, (3 * BandWidth(j) << kLm << kBitRes) >> 4);
        trim_offset[j] = kChannels * BandWidth(j) * (trim - 5 - kLm) * (kBands - j - 1) *
                             (1 << (kLm + kBitRes)) >>
                         6;
        if (BandWidth(j) << kLm == 1) {
            trim_offset[j] -= kChannels << kBitRes;
        }
    }

    // Find the two allocation vectors that bracket the budget.
    int lo = 1;
    int hi = kAllocVectors - 1;
    do {
        bool done = false;
        int psum = 0;
        int mid = (lo + hi) >> 1;
        for (int j = kBands; j-- > 0;) {
            int bitsj = kChannels * BandWidth(j) * kBandAllocation[mid * kBands + j] << kLm >> 2;
            if (bitsj > 0) {
                bitsj = std::max(0, bitsj + trim_offset[j]);
            }
            bitsj += offsets[j];
            if (bitsj >= thresh[j] || done) {
                done = true;
                psum += std::min(bitsj, cap[j]);
            } else if (bitsj >= kChannels << kBitRes) {
                psum += kChannels << kBitRes;
            }
        }
        if (psum > total) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    } while (lo <= hi);
    hi = lo--;

    int bits1[kBands];
    int bits2[kBands];
    for (int j = 0; j < kBands; j++) {
        int n = BandWidth(j);
        int bits1j = kChannels * n * kBandAllocation[lo * kBands + j] << kLm >> 2;
        int bits2j = hi >= kAllocVectors
                         ? cap[j]
                         : kChannels * n * kBandAllocation[hi * kBands + j] << kLm >> 2;
        if (bits1j > 0) {
            bits1j = std::max(0, bits1j + trim_offset[j]);
        }
        if (bits2j > 0) {
            bits2j = std::max(0, bits2j + trim_offset[j]);
        }
        if (lo > 0) {
            bits1j += offsets[j];
        }
        bits2j += offsets[j];
        if (offsets[j] > 0) {
            skip_start = j;
        }
        bits2j = std::max(0, bits2j - bits1j);
        bits1[j] = bits1j;
        bits2[j] = bits2j;
    }
    out->coded_bands = InterpBits2Pulses(enc, skip_start, bits1, bits2, thresh, cap, total,
                                         skip_rsv, intensity_rsv, dual_stereo_rsv, prev_coded, out);
}

}  // namespace marlune::celt
