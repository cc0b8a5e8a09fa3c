#pragma once

// Range encoder of the Opus bitstream: range-coded symbols grow from the
// front of the buffer, raw bits from the back, and Finish() merges the two.

#include <cstdint>

namespace marlune::celt {

struct RangeEncoder {
    uint8_t* buf;
    uint32_t storage;
    uint32_t end_offs;
    uint32_t end_window;
    int nend_bits;
    int nbits_total;
    uint32_t offs;
    uint32_t rng;
    uint32_t low;
    int rem;
    uint32_t ext;
    int error;
};

void RangeInit(RangeEncoder* enc, uint8_t* buf, uint32_t size);
void RangeEncode(RangeEncoder* enc, uint32_t fl, uint32_t fh, uint32_t ft);
void RangeEncodeBin(RangeEncoder* enc, uint32_t fl, uint32_t fh, unsigned bits);
void RangeBitLogp(RangeEncoder* enc, int val, unsigned logp);
void RangeIcdf(RangeEncoder* enc, int s, const uint8_t* icdf, unsigned ftb);
void RangeUint(RangeEncoder* enc, uint32_t fl, uint32_t ft);
void RangeBits(RangeEncoder* enc, uint32_t fl, unsigned bits);
void RangeFinish(RangeEncoder* enc);

// Bits used so far, rounded up to whole bits and in 1/8 bits.
int RangeTell(const RangeEncoder* enc);
uint32_t RangeTellFrac(const RangeEncoder* enc);

inline int Ilog(uint32_t x) {
    return x == 0 ? 0 : 32 - __builtin_clz(x);
}

}  // namespace marlune::celt
