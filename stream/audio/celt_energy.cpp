/*
 * Codes the band energies of a stereo frame in three steps of rising precision that share two
 * arrays. The coarse step predicts each value from the last frame and from lower bands, codes a
 * whole-number correction, and leaves the remainder in error. The fine and final steps each code
 * part of that remainder, moving it from error into energy, so they must run after the coarse
 * step. Since energy is rebuilt from coded values alone, it can serve as the prediction for the
 * next frame.
 */
#include "stream/audio/celt_energy.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace marlune::celt {
namespace {

constexpr float kPredictInter = 16384.0f / 32768.0f;
constexpr float kBetaInter = 6554.0f / 32768.0f;
constexpr float kBetaIntra = 4915.0f / 32768.0f;
constexpr unsigned kLaplaceMinP = 1;
constexpr unsigned kLaplaceNMin = 16;

// Gives the share of magnitude 1 out of 32768, after setting aside 32 units for the tail. With fs0
// = 16384 and decay = 8192 it is (32768 - 32 - 16384) * 8192 >> 15 = 4088.
unsigned LaplaceFreq1(unsigned fs0, int decay) {
    unsigned ft = 32768 - kLaplaceMinP * (2 * kLaplaceNMin) - fs0;
    return ft * static_cast<unsigned>(16384 - decay) >> 15;
}

// Codes *value with a two-sided geometric distribution; values past the
// representable tail are clamped and *value is updated to what was coded.
void LaplaceEncode(RangeEncoder* enc, int* value, unsigned fs, int decay) {
    unsigned fl = 0;
    int val = *value;
    if (val) {
        // s is -1 for negative values and 0 otherwise, so (val + s) ^ s yields the magnitude: -3
        // becomes -4 ^ -1 = 3.
        int s = -(val < 0);
        val = (val + s) ^ s;
        fl = fs;
        fs = LaplaceFreq1(fs, decay);
        int i = 1;
        // Each turn skips both signs of magnitude i, then shrinks the share by decay / 16384. With
        // fs = 16384, decay = 8192 and value -2, fl goes from 16384 to 24562 and fs from 4088 to
        // 2044.
        for (; fs > 0 && i < val; i++) {
            fs *= 2;
            fl += fs + 2 * kLaplaceMinP;
            fs = (fs * static_cast<unsigned>(decay)) >> 15;
        }
        // Here the share has decayed to zero and each remaining value gets one unit, signs
        // alternating. Limiting di keeps the interval within 32768; the caller must use the
        // clamped *value.
        if (!fs) {
            int ndi_max = static_cast<int>((32768 - fl + kLaplaceMinP - 1) / kLaplaceMinP);
            ndi_max = (ndi_max - s) >> 1;
            int di = std::min(val - i, ndi_max - 1);
            fl += static_cast<unsigned>(2 * di + 1 + s) * kLaplaceMinP;
            fs = std::min(kLaplaceMinP, 32768 - fl);
            *value = (i + di + s) ^ s;
        } else {
            fs += kLaplaceMinP;
            // The negative value takes the lower half of the pair: -2 above codes [24562, 26607),
            // while +2 would start at 26607.
            fl += fs & ~static_cast<unsigned>(s);
        }
    }
    RangeEncodeBin(enc, fl, fl + fs, 15);
}

// Returns how many quantiser steps the decay limit aside, the bit budget took away from the wanted
// values; the caller compares this between modes. The intra mode sets coef to 0, so its prediction
// uses no previous frame.
int CoarsePass(RangeEncoder* enc, const float log_energy[kChannels][kBands],
               float energy[kChannels][kBands], float error[kChannels][kBands], int budget,
               bool intra, float max_decay) {
    const uint8_t* model = intra ? kEnergyModelIntra : kEnergyModelInter;
    const float coef = intra ? 0.0f : kPredictInter;
    const float beta = intra ? kBetaIntra : kBetaInter;
    if (RangeTell(enc) + 3 <= budget) {
        RangeBitLogp(enc, intra ? 1 : 0, 3);
    }
    float prev[kChannels] = {0, 0};
    int badness = 0;
    for (int i = 0; i < kBands; i++) {
        for (int c = 0; c < kChannels; c++) {
            float x = log_energy[c][i];
            float old = std::max(-9.0f, energy[c][i]);
            float f = x - coef * old - prev[c];
            int qi = static_cast<int>(std::floor(0.5f + f));
            float decay_bound = std::max(-28.0f, energy[c][i]) - max_decay;
            // Never let the energy fall faster than the decoder's masking can hide.
            if (qi < 0 && x < decay_bound) {
                // With a previous energy of 5, max_decay 16 and x = -14, the bound is -11, so an
                // inter step of -16 is raised by 3 to -13.
                qi += static_cast<int>(decay_bound - x);
                if (qi > 0) {
                    qi = 0;
                }
            }
            int qi0 = qi;
            int tell = RangeTell(enc);
            // Holds back three bits for each channel value from this band upwards, so that early
            // bands cannot starve later ones.
            int bits_left = budget - tell - 3 * kChannels * (kBands - i);
            if (i != 0 && bits_left < 30) {
                if (bits_left < 24) {
                    qi = std::min(1, qi);
                }
                if (bits_left < 16) {
                    qi = std::max(-1, qi);
                }
            }
            // A Laplace symbol has at least one unit in 32768 and so can cost 15 bits. With less
            // room, smaller alphabets are used, down to an uncoded -1.
            if (budget - tell >= 15) {
                int pi = 2 * std::min(i, 20);
                LaplaceEncode(enc, &qi, model[pi] << 7, model[pi + 1] << 6);
            } else if (budget - tell >= 2) {
                qi = std::max(-1, std::min(qi, 1));
                // Maps 0, -1, 1 to the symbols 0, 1, 2.
                RangeIcdf(enc, 2 * qi ^ -(qi < 0), kSmallEnergyIcdf, 2);
            } else if (budget - tell >= 1) {
                qi = std::min(0, qi);
                RangeBitLogp(enc, -qi, 1);
            } else {
                qi = -1;
            }
            // Must follow the coding branches, because they may have changed qi.
            error[c][i] = f - static_cast<float>(qi);
            badness += std::abs(qi0 - qi);
            float q = static_cast<float>(qi);
            energy[c][i] = coef * old + prev[c] + q;
            prev[c] = prev[c] + q - beta * q;
        }
    }
    return badness;
}

}  // namespace

void QuantCoarseEnergy(RangeEncoder* enc, const float log_energy[kChannels][kBands],
                       float energy[kChannels][kBands], float error[kChannels][kBands], int n) {
    const int budget = n * 8;
    const float max_decay = std::min(16.0f, 0.125f * static_cast<float>(n));
    if (RangeTell(enc) + 3 > budget) {
        CoarsePass(enc, log_energy, energy, error, budget, false, max_decay);
        return;
    }
    // Trial intra pass on a copy of the coder and its bytes.
    uint8_t trial_buf[512];
    // The coarse pass writes only at the front of the buffer, so copying the front bytes is
    // enough.
    std::memcpy(trial_buf, enc->buf, enc->offs);
    RangeEncoder trial = *enc;
    trial.buf = trial_buf;
    float intra_energy[kChannels][kBands];
    float intra_error[kChannels][kBands];
    std::memcpy(intra_energy, energy, sizeof(intra_energy));
    int intra_badness =
        CoarsePass(&trial, log_energy, intra_energy, intra_error, budget, true, max_decay);
    // Runs after the trial because it overwrites energy, which the trial needed as its starting
    // point.
    int inter_badness = CoarsePass(enc, log_energy, energy, error, budget, false, max_decay);
    if (intra_badness < inter_badness ||
        (intra_badness == inter_badness && RangeTell(&trial) < RangeTell(enc))) {
        // The trial coder points at the local array, so the real buffer pointer is kept and put
        // back after the struct copy.
        uint8_t* buf = enc->buf;
        std::memcpy(buf, trial_buf, trial.offs);
        *enc = trial;
        enc->buf = buf;
        std::memcpy(energy, intra_energy, sizeof(intra_energy));
        std::memcpy(error, intra_error, sizeof(intra_error));
    }
}

// With 2 fine bits and an error of 0.3, q = floor(0.8 * 4) = 3, the offset is 3.5 / 4 - 0.5 =
// 0.375 and the error becomes -0.075.
void QuantFineEnergy(RangeEncoder* enc, float energy[kChannels][kBands],
                     float error[kChannels][kBands], const int* fine_bits) {
    for (int i = 0; i < kBands; i++) {
        if (fine_bits[i] <= 0) {
            continue;
        }
        int frac = 1 << fine_bits[i];
        for (int c = 0; c < kChannels; c++) {
            int q = static_cast<int>(std::floor((error[c][i] + 0.5f) * static_cast<float>(frac)));
            // The error can lie outside [-0.5, 0.5) when the coarse step was limited, so q is held
            // to what the bits can carry.
            q = std::clamp(q, 0, frac - 1);
            RangeBits(enc, static_cast<uint32_t>(q), fine_bits[i]);
            float offset = (static_cast<float>(q) + 0.5f) / static_cast<float>(frac) - 0.5f;
            energy[c][i] += offset;
            error[c][i] -= offset;
        }
    }
}

void QuantEnergyFinalise(RangeEncoder* enc, float energy[kChannels][kBands],
                         float error[kChannels][kBands], const int* fine_bits,
                         const int* fine_priority, int bits_left) {
    for (int prio = 0; prio < 2; prio++) {
        // Requiring a bit for every channel before starting a band means no band is refined in one
        // channel alone.
        for (int i = 0; i < kBands && bits_left >= kChannels; i++) {
            if (fine_bits[i] >= kMaxFineBits || fine_priority[i] != prio) {
                continue;
            }
            for (int c = 0; c < kChannels; c++) {
                int q = error[c][i] < 0 ? 0 : 1;
                RangeBits(enc, static_cast<uint32_t>(q), 1);
                // Halves the last fine interval: after 2 fine bits the offset is plus or minus
                // 0.0625.
                float offset =
                    (static_cast<float>(q) - 0.5f) / static_cast<float>(1 << (fine_bits[i] + 1));
                energy[c][i] += offset;
                error[c][i] -= offset;
                bits_left--;
            }
        }
    }
}

}  // namespace marlune::celt
