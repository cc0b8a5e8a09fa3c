#pragma once

// Bit allocation: splits the frame's remaining budget into per-band shape
// bits and fine-energy bits, and codes the skip, intensity and dual-stereo
// parameters that shape it.

#include "stream/audio/celt_range_encoder.h"
#include "stream/audio/celt_tables.h"

namespace marlune::celt {

struct Allocation {
    int pulses[kBands];         // shape bits per band, 1/8 bits
    int fine_bits[kBands];      // fine energy bits per channel
    int fine_priority[kBands];  // 0: first to get a leftover bit
    int balance;
    int coded_bands;
    int intensity;
    int dual_stereo;
};

// Band caps in 1/8 bits for this mode.
void BandCaps(int* cap);

// total: available 1/8 bits; offsets: the boosts; prev_coded: last frame's
// coded-band count. intensity and dual_stereo in out hold the wanted values
// on entry.
void ComputeAllocation(RangeEncoder* enc, const int* offsets, const int* cap, int trim, int total,
                       int prev_coded, Allocation* out);

}  // namespace marlune::celt
