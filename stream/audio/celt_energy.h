#pragma once

// Band energy quantisation: coarse (Laplace-coded, predicted from the last
// frame), fine (raw bits) and the final pass that spends leftover bits.

#include "stream/audio/celt_range_encoder.h"
#include "stream/audio/celt_tables.h"

namespace marlune::celt {

// Coarse energies of both channels. energy[c][band] holds the previous
// frame's quantised energies on entry and this frame's on return; error
// receives the part the coarse step left over. n is the frame's byte budget.
void QuantCoarseEnergy(RangeEncoder* enc, const float log_energy[kChannels][kBands],
                       float energy[kChannels][kBands], float error[kChannels][kBands], int n);

void QuantFineEnergy(RangeEncoder* enc, float energy[kChannels][kBands],
                     float error[kChannels][kBands], const int* fine_bits);

void QuantEnergyFinalise(RangeEncoder* enc, float energy[kChannels][kBands],
                         float error[kChannels][kBands], const int* fine_bits,
                         const int* fine_priority, int bits_left);

}  // namespace marlune::celt
