/*
 * Turns one frame of interleaved 16-bit stereo into a packet: a leading byte, then a range-coded
 * CELT payload. Samples are pre-emphasised and transformed with one long or several short MDCTs,
 * then split into band energies and unit-energy shapes. Coarse energy, side parameters,
 * allocation, fine energy, shapes and leftover bits follow in the order the format fixes, and
 * optional symbols are written only if the remaining room, which the decoder can work out too,
 * allows them. CeltEncoder carries history between frames, so frames of a stream must be encoded
 * in order with the same state.
 */
#include "stream/audio/celt_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "stream/audio/celt_allocation.h"
#include "stream/audio/celt_bands.h"
#include "stream/audio/celt_energy.h"
#include "stream/audio/celt_mdct.h"
#include "stream/audio/celt_range_encoder.h"
#include "stream/audio/celt_tables.h"

namespace marlune {

using namespace celt;

// Allocated with calloc and released with free, so no constructor or destructor runs; members must
// be plain data for which all zeros is a valid start.
struct CeltEncoder {
    int32_t nominal_bitrate;
    // Payload size, not counting the leading byte.
    int32_t frame_bytes;
    int32_t prev_coded_bands;
    int32_t spread_decision;
    int32_t tonal_average;
    int32_t consecutive_transients;
    float preemph_mem[kChannels];
    // The last kOverlap samples of the previous frame, already pre-emphasised.
    float overlap_history[kChannels][kOverlap];
    float prev_energy[kChannels][kBands];
    MdctTables tables;
    uint32_t final_range;
    CeltFrameDecisions last;
};

namespace {

constexpr int kBufferLen = kOverlap + kFrame;  // 1080
constexpr float kPreemphasis = 0.8500061f;
constexpr uint8_t kToc = 0xFC;

// Reports a sharp attack or decay. It takes the peak second difference in 16 windows of 67
// samples, the louder channel counting, and compares the windows with each other. The windows
// cover 1072 of the 1080 samples.
bool TransientAnalysis(const float in[kChannels][kBufferLen]) {
    float peaks[16] = {};
    for (int c = 0; c < kChannels; c++) {
        const float* x = in[c];
        for (int k = 0; k < 16 * 67; k++) {
            float x1 = k >= 1 ? x[k - 1] : x[0];
            float x2 = k >= 2 ? x[k - 2] : x[0];
            float d = std::fabs(x[k] - 2 * x1 + x2);
            peaks[k / 67] = std::max(peaks[k / 67], d);
        }
    }
    for (int i = 0; i < 16; i++) {
        float a = peaks[i];
        // Windows this quiet, in 16-bit sample units, can't trigger a switch to short blocks.
        if (a < 64) {
            continue;
        }
        int run = 0;
        for (int j = 0; j < i; j++) {
            // Scores the quiet stretch directly before window i, as a louder window resets it. Two
            // windows below 15% score 4 and are enough; windows below 40% must be three in a row.
            if (peaks[j] < 0.4f * a) {
                run += peaks[j] < 0.15f * a ? 2 : 1;
            } else {
                run = 0;
            }
        }
        if (run >= 3) {
            return true;
        }
        int quiet = 0;
        for (int j = i + 1; j < 16; j++) {
            // The reset means the quiet windows must last to the end of the buffer, so a decay
            // needs its final seven windows quiet.
            if (peaks[j] < 0.15f * a) {
                quiet++;
            } else {
                quiet = 0;
            }
        }
        if (quiet >= 7) {
            return true;
        }
    }
    return false;
}

// Measures how concentrated the shapes are and picks less spreading for tonal bands. It updates
// both tonal_average and spread_decision, so it should run at most once per frame.
int SpreadingDecision(CeltEncoder* st, const float x[kChannels][kFrame]) {
    int sum = 0;
    int bands = 0;
    for (int c = 0; c < kChannels; c++) {
        for (int i = 0; i < kBands; i++) {
            int n = kM * BandWidth(i);
            if (n < 16) {
                continue;
            }
            const float* v = x[c] + kM * kBandEdges[i];
            int count[3] = {0, 0, 0};
            for (int j = 0; j < n; j++) {
                // A unit-energy band has a mean of 1 on this scale, so the limits are fractions of
                // the average energy. Many tiny coefficients mean that a few peaks hold the
                // energy, which raises the score from 0 up to 3.
                float x2n = v[j] * v[j] * static_cast<float>(n);
                count[0] += x2n < 0.25f;
                count[1] += x2n < 0.0625f;
                count[2] += x2n < 0.015625f;
            }
            int score = (2 * count[2] >= n) + (2 * count[1] >= n) + (2 * count[0] >= n);
            sum += score * 256;
            bands++;
        }
    }
    sum /= bands;
    sum = (sum + st->tonal_average) >> 1;
    st->tonal_average = sum;
    // The previous decision shifts the value, which damps switching between frames. A sum of 256
    // with a previous value of 2 gives 962 >> 2 = 240, and so kSpreadNormal.
    int s = (3 * sum - 128 * st->spread_decision + 450) >> 2;
    int decision;
    if (s < 80) {
        decision = kSpreadAggressive;
    } else if (s < 256) {
        decision = kSpreadNormal;
    } else if (s < 384) {
        decision = kSpreadLight;
    } else {
        decision = kSpreadNone;
    }
    st->spread_decision = decision;
    return decision;
}

// Asks for boosts where a band stands out from a smoothed envelope of its neighbours. The envelope
// may climb 1.5 per band going up and 2.0 going down, and starts no lower than 8 below the peak.
// Units are log2 of amplitude.
void BoostAnalysis(const float log_energy[kChannels][kBands], int* boosts) {
    for (int i = 0; i < kBands; i++) {
        boosts[i] = 0;
    }
    for (int c = 0; c < kChannels; c++) {
        const float* e = log_energy[c];
        float peak = *std::max_element(e, e + kBands);
        float follower[kBands];
        for (int i = 0; i < kBands; i++) {
            follower[i] = std::max(e[i], peak - 8.0f);
        }
        for (int i = 1; i < kBands; i++) {
            follower[i] = std::min(follower[i], follower[i - 1] + 1.5f);
        }
        for (int i = kBands - 2; i >= 0; i--) {
            follower[i] = std::min(follower[i], follower[i + 1] + 2.0f);
        }
        for (int i = 0; i < kBands; i++) {
            float d = e[i] - follower[i];
            // A band at 5 between neighbours at 0 has an envelope of 1.5, so d is 3.5 and two
            // boosts are wanted. The channel wanting more wins.
            int count = (d > 1) + (d > 2) + (d > 4) + (d > 8);
            boosts[i] = std::max(boosts[i], count);
        }
    }
}

// Starts from 5 and lowers the trim when the channels are alike in the first eight bands, or when
// energy leans to the high bands; a lean to the low bands raises it.
int AllocationTrim(const float x[kChannels][kFrame], const float log_energy[kChannels][kBands]) {
    float corr = 0;
    for (int i = 0; i < 8; i++) {
        float sum = 0;
        for (int j = kM * kBandEdges[i]; j < kM * kBandEdges[i + 1]; j++) {
            sum += x[0][j] * x[1][j];
        }
        // Shapes have unit energy, so the product sum is a correlation. Its sign is dropped, and
        // the cap absorbs rounding.
        corr += std::min(1.0f, std::fabs(sum));
    }
    corr /= 8;
    int trim = 5;
    if (corr > 0.995f) {
        trim = 1;
    } else if (corr > 0.92f) {
        trim = 2;
    } else if (corr > 0.85f) {
        trim = 3;
    } else if (corr > 0.8f) {
        trim = 4;
    }
    float tilt = 0;
    for (int c = 0; c < kChannels; c++) {
        for (int i = 0; i < kBands; i++) {
            // Weights start at -20 and cross zero at band 10, so the result follows the slope of
            // the spectrum.
            tilt += static_cast<float>(2 * i - 20) * log_energy[c][i];
        }
    }
    tilt /= 84;
    // The steps add up: a tilt of 9 takes off two.
    if (tilt > 2) {
        trim--;
    }
    if (tilt > 8) {
        trim--;
    }
    if (tilt < -4) {
        trim++;
    }
    if (tilt < -10) {
        trim++;
    }
    return std::clamp(trim, 0, 10);
}

int DualStereoDecision(const float x[kChannels][kFrame]) {
    float sum_lr = 0;
    float sum_ms = 0;
    for (int j = 0; j < kM * kBandEdges[13]; j++) {
        float l = x[0][j];
        float r = x[1][j];
        sum_lr += std::fabs(l) + std::fabs(r);
        sum_ms += std::fabs(l - r) + std::fabs(l + r);
    }
    // |l - r| + |l + r| is twice the larger magnitude, so the ratio runs from 1 for equal
    // magnitudes to 2 when one channel is silent. With l = 1 and r = 0.25 it is 1.6, which selects
    // separate channels. Silence gives 0.
    return sum_ms > 1.35f * sum_lr ? 1 : 0;
}

int IntensityForBudget(int n) {
    // Works out as 2 * n - 20 for n payload bytes: 320 bytes give 620, so intensity stereo is
    // wanted from band 20.
    int f = ((8 * n - 80) >> 3) * 2;
    if (f < 175) {
        return 8;
    }
    if (f < 250) {
        return 12;
    }
    if (f < 340) {
        return 16;
    }
    if (f < 420) {
        return 18;
    }
    if (f < 510) {
        return 19;
    }
    if (f < 650) {
        return 20;
    }
    return 21;
}

// Sends one time-resolution choice for the whole frame, 1 for transients and 0 otherwise. budget
// is in whole bits.
void TfEncode(RangeEncoder* enc, bool transient, int budget) {
    int tell = RangeTell(enc);
    int logp = transient ? 2 : 4;
    // Sets a bit aside for the select flag before the band flags can use it up.
    int select_rsv = tell + logp + 1 <= budget ? 1 : 0;
    budget -= select_rsv;
    int curr = 0;
    int changed = 0;
    const int res = transient ? 1 : 0;
    for (int i = 0; i < kBands; i++) {
        if (tell + logp <= budget) {
            // Flags are coded as changes from the band before, so a transient frame sends 1 once
            // and then zeros.
            RangeBitLogp(enc, res ^ curr, logp);
            tell = RangeTell(enc);
            curr = res;
            changed |= curr;
        }
        logp = transient ? 4 : 5;
    }
    int t = transient ? 4 : 0;
    // The select flag is sent only where it would make a difference.
    if (select_rsv && kTfSelectTable[t + changed] != kTfSelectTable[t + 2 + changed]) {
        RangeBitLogp(enc, 0, 1);
    }
}

}  // namespace

CeltEncoder* CeltEncoderCreate() {
    auto* st = static_cast<CeltEncoder*>(std::calloc(1, sizeof(CeltEncoder)));
    if (st == nullptr) {
        return nullptr;
    }
    st->nominal_bitrate = 128000;
    st->frame_bytes = 320;
    st->prev_coded_bands = kBands;
    st->spread_decision = kSpreadNormal;
    st->tonal_average = 256;
    MdctInitTables(&st->tables);
    // Build the shared pulse tables now rather than on the first frame.
    (void)PulseCache(0, kLm);
    (void)PvqU(1, 1);
    return st;
}

void CeltEncoderDestroy(CeltEncoder* st) {
    std::free(st);
}

// Any value is stored; encoding caps it at kCeltMaxPacket - 1 and fails below 3.
void CeltEncoderSetFrameBytes(CeltEncoder* st, int bytes) {
    if (st != nullptr) {
        st->frame_bytes = bytes;
    }
}

uint32_t CeltEncoderFinalRange(const CeltEncoder* st) {
    return st ? st->final_range : 0;
}

CeltFrameDecisions CeltEncoderLastDecisions(const CeltEncoder* st) {
    return st ? st->last : CeltFrameDecisions{};
}

// Reads kFrame sample pairs and returns the packet length, or -1 on failure. out needs room for
// the payload plus one byte. The input history moves on before the size check, so a call that
// fails there has still consumed the frame.
int CeltEncoderEncode(CeltEncoder* st, const int16_t* pcm, uint8_t* out) {
    if (st == nullptr || pcm == nullptr || out == nullptr) {
        return -1;
    }
    float in[kChannels][kBufferLen];
    float peak = 0;
    for (int c = 0; c < kChannels; c++) {
        std::memcpy(in[c], st->overlap_history[c], sizeof(st->overlap_history[c]));
        float mem = st->preemph_mem[c];
        for (int i = 0; i < kFrame; i++) {
            float x = static_cast<float>(pcm[2 * i + c]);
            in[c][kOverlap + i] = x - kPreemphasis * mem;
            // The filter needs the raw previous sample, not the filtered one.
            mem = x;
        }
        st->preemph_mem[c] = mem;
        std::memcpy(st->overlap_history[c], in[c] + kFrame, sizeof(st->overlap_history[c]));
        for (int i = 0; i < kBufferLen; i++) {
            peak = std::max(peak, std::fabs(in[c][i]));
        }
    }

    RangeEncoder enc;
    // The overlap is included, so a fading tail is still coded. A steady offset of 1 or 2 comes
    // out of the filter as 0.15 or 0.30 and counts as silence.
    if (peak < 0.35f) {
        out[0] = kToc;
        RangeInit(&enc, out + 1, 2);
        RangeBitLogp(&enc, 1, 15);
        RangeFinish(&enc);
        if (enc.error) {
            return -1;
        }
        for (int c = 0; c < kChannels; c++) {
            for (int i = 0; i < kBands; i++) {
                // Makes the next frame's energy prediction start from a very low level.
                st->prev_energy[c][i] = -28.0f;
            }
        }
        st->consecutive_transients = 0;
        st->final_range = enc.rng;
        st->last = CeltFrameDecisions{};
        st->last.silence = 1;
        return 3;
    }

    const int n = std::min<int>(st->frame_bytes, kCeltMaxPacket - 1);
    if (n < 3) {
        return -1;
    }
    const int total = 8 * n;
    out[0] = kToc;
    RangeInit(&enc, out + 1, static_cast<uint32_t>(n));

    if (RangeTell(&enc) + 16 <= total) {
        RangeBitLogp(&enc, 0, 15);
    }
    // The pitch post-filter flag of the format, always off here.
    if (RangeTell(&enc) + 16 <= total) {
        RangeBitLogp(&enc, 0, 1);
    }
    bool transient = false;
    if (RangeTell(&enc) + 3 <= total) {
        transient = TransientAnalysis(in);
        RangeBitLogp(&enc, transient ? 1 : 0, 3);
    }
    const int blocks = transient ? kM : 1;

    float x[kChannels][kFrame];
    for (int c = 0; c < kChannels; c++) {
        if (transient) {
            for (int b = 0; b < kM; b++) {
                // Eight 240-sample windows, 120 apart, cover exactly 1080 samples. The output
                // stride interleaves the blocks, the layout that Deinterleave in the band coder
                // expects.
                MdctForward(&st->tables, 240, in[c] + 120 * b, x[c] + b, kM);
            }
        } else {
            MdctForward(&st->tables, 1920, in[c], x[c], 1);
        }
    }

    float band_energy[kChannels][kBands];
    float log_energy[kChannels][kBands];
    for (int c = 0; c < kChannels; c++) {
        for (int i = 0; i < kBands; i++) {
            float* v = x[c] + kM * kBandEdges[i];
            int len = kM * BandWidth(i);
            // Keeps the division and the logarithm finite for an empty band.
            float sum = 1e-27f;
            for (int j = 0; j < len; j++) {
                sum += v[j] * v[j];
            }
            float e = std::sqrt(sum);
            float g = 1.0f / (1e-27f + e);
            for (int j = 0; j < len; j++) {
                v[j] *= g;
            }
            band_energy[c][i] = e;
            log_energy[c][i] = std::log2(e) - kEnergyMeans[i];
        }
    }

    float error[kChannels][kBands];
    // Points into the state, so the coarse, fine and final energy steps work on the values that
    // the next frame starts from. error passes between the same steps.
    float(*energy)[kBands] = st->prev_energy;
    QuantCoarseEnergy(&enc, log_energy, energy, error, n);

    TfEncode(&enc, transient, total);

    // Without room for the symbol the decoder assumes normal spreading, and
    // that is then the decision the next frame's hysteresis starts from.
    const bool spread_fits = RangeTell(&enc) + 4 <= total;
    if (!spread_fits || transient || n < 20) {
        st->spread_decision = kSpreadNormal;
    } else {
        SpreadingDecision(st, x);
    }
    const int spread = st->spread_decision;
    if (spread_fits) {
        RangeIcdf(&enc, spread, kSpreadIcdf, 5);
    }

    int cap[kBands];
    BandCaps(cap);
    int boosts[kBands] = {};
    if (n > 31) {
        BoostAnalysis(log_energy, boosts);
    }
    int offsets[kBands];
    {
        int total_frac = total << kBitRes;
        int tell = static_cast<int>(RangeTellFrac(&enc));
        const int free_bits = total_frac - tell;
        int total_boost = 0;
        int logp = 6;
        for (int i = 0; i < kBands; i++) {
            int width = kChannels * BandWidth(i) << kLm;
            // Size of one boost in 1/8 bits: 16 coefficients give 48, or six bits, while 352
            // coefficients give 352.
            int quanta = std::min(width << kBitRes, std::max(6 << kBitRes, width));
            int loop_logp = logp;
            int boost = 0;
            int j = 0;
            for (; tell + (loop_logp << kBitRes) < total_frac - total_boost && boost < cap[i];
                 j++) {
                // Boosts together may take at most half of the bits free at this point.
                bool flag = j < boosts[i] && 2 * (total_boost + quanta) <= free_bits;
                RangeBitLogp(&enc, flag ? 1 : 0, loop_logp);
                tell = static_cast<int>(RangeTellFrac(&enc));
                if (!flag) {
                    break;
                }
                boost += quanta;
                total_boost += quanta;
                loop_logp = 1;
            }
            // A boosted band makes the first flag of later bands cheaper, down to two bits.
            if (j) {
                logp = std::max(2, logp - 1);
            }
            offsets[i] = boost;
        }

        int trim = 5;
        if (tell + (6 << kBitRes) <= total_frac - total_boost) {
            trim = AllocationTrim(x, log_energy);
            RangeIcdf(&enc, trim, kTrimIcdf, 7);
        }

        Allocation alloc{};
        alloc.dual_stereo = DualStereoDecision(x);
        alloc.intensity = IntensityForBudget(n);
        int bits = (total << kBitRes) - static_cast<int>(RangeTellFrac(&enc)) - 1;
        // One bit is kept out of the allocation and the shape budget so that the anti-collapse
        // flag is sure to fit after the shapes.
        int anti_collapse_rsv = transient && bits >= (kLm + 2) << kBitRes ? 1 << kBitRes : 0;
        bits -= anti_collapse_rsv;
        ComputeAllocation(&enc, offsets, cap, trim, bits, st->prev_coded_bands, &alloc);
        // Read back after the call, since the allocation can change the wanted stereo values as
        // well as set the band count.
        st->prev_coded_bands = alloc.coded_bands;
        st->last = CeltFrameDecisions{0, alloc.dual_stereo, alloc.intensity, alloc.coded_bands};

        QuantFineEnergy(&enc, energy, error, alloc.fine_bits);
        QuantAllBands(&enc, x[0], x[1], band_energy, alloc, spread, blocks,
                      (total << kBitRes) - anti_collapse_rsv);
        if (anti_collapse_rsv > 0) {
            // On for the first two transient frames in a row and off from the third; the counter
            // is updated only afterwards.
            RangeBits(&enc, st->consecutive_transients < 2 ? 1 : 0, 1);
        }
        QuantEnergyFinalise(&enc, energy, error, alloc.fine_bits, alloc.fine_priority,
                            total - RangeTell(&enc));
    }

    st->consecutive_transients = transient ? st->consecutive_transients + 1 : 0;
    RangeFinish(&enc);
    if (enc.error) {
        return -1;
    }
    st->final_range = enc.rng;
    return n + 1;
}

}  // namespace marlune
