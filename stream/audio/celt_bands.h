#pragma once

// Band shapes: the split recursion with its theta parameter, stereo
// mid/side and intensity coding, and the pyramid vector quantiser.

#include "stream/audio/celt_allocation.h"
#include "stream/audio/celt_range_encoder.h"
#include "stream/audio/celt_tables.h"

namespace marlune::celt {

// x and y: normalised coefficients of both channels (960 each), changed in
// place. band_energy: linear band amplitudes. blocks: 8 for short blocks.
void QuantAllBands(RangeEncoder* enc, float* x, float* y,
                   const float band_energy[kChannels][kBands], const Allocation& alloc, int spread,
                   int blocks, int total_bits);

// PVQ search for k pulses in n dimensions; x is the target (changed),
// pulses receives the signed result.
void PvqSearch(float* x, int* pulses, int k, int n);

// Index of a pulse vector among all V(n, k) vectors.
uint32_t PvqIndex(const int* pulses, int n);

}  // namespace marlune::celt
