#pragma once

// Forward MDCT of the CELT layer over a mixed-radix complex FFT.

namespace marlune::celt {

struct MdctTables {
    float window[120];
    float cosine[481];   // cos(2*pi*i/1920)
    float twiddle[960];  // e^(-2*pi*i*k/480) as (cos, sin) pairs
};

void MdctInitTables(MdctTables* t);

// A complex FFT of 480 or 60 points on interleaved (re, im) values, in
// place; scratch holds as many values.
void Fft(const MdctTables* t, int n, float* data, float* scratch);

// Transform of n/2 + 120 windowed input samples into n/2 coefficients,
// written to out[0], out[stride], ... (n = 1920 or 240).
void MdctForward(const MdctTables* t, int n, const float* in, float* out, int stride);

}  // namespace marlune::celt
