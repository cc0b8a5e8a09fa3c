/*
 * Codes symbols by narrowing an interval, held as low and rng, and emits its settled leading bytes
 * at the front of a fixed buffer while raw bits fill it from the back. RangeInit comes first and
 * RangeFinish last, since bytes and raw bits stay pending inside the struct until then. The symbol
 * coders all end in Normalize, which passes bytes on through CarryOut. A failed write does not
 * stop coding but sets error, which stays set until the next RangeInit.
 */
#include "stream/audio/celt_range_encoder.h"

#include <cstring>

namespace marlune::celt {
namespace {

constexpr unsigned kSymBits = 8;
constexpr unsigned kCodeBits = 32;
constexpr uint32_t kSymMax = 255;
constexpr uint32_t kCodeTop = 1u << 31;
constexpr uint32_t kCodeBot = kCodeTop >> kSymBits;
constexpr unsigned kCodeShift = kCodeBits - kSymBits - 1;
constexpr unsigned kUintBits = 8;
constexpr int kWindowSize = 32;

int WriteByte(RangeEncoder* enc, unsigned value) {
    // The two ends share one buffer, so it is full once their byte counts together reach storage.
    if (enc->offs + enc->end_offs >= enc->storage) {
        return -1;
    }
    enc->buf[enc->offs++] = static_cast<uint8_t>(value);
    return 0;
}

int WriteByteAtEnd(RangeEncoder* enc, unsigned value) {
    if (enc->offs + enc->end_offs >= enc->storage) {
        return -1;
    }
    enc->buf[enc->storage - ++enc->end_offs] = static_cast<uint8_t>(value);
    return 0;
}

// A byte leaves the coder only once it is known that no later carry can
// change it: 0xFF bytes wait in a run until the next byte settles them.
void CarryOut(RangeEncoder* enc, uint32_t c) {
    // c has nine bits, the top one being a carry. With rem = 0x12, ext = 2 and c = 0x134, the
    // bytes 0x13, 0x00, 0x00 go out and 0x34 is held; without the carry they would be 0x12, 0xFF,
    // 0xFF.
    if (c != kSymMax) {
        unsigned carry = c >> kSymBits;
        if (enc->rem >= 0) {
            enc->error |= WriteByte(enc, static_cast<unsigned>(enc->rem) + carry);
        }
        if (enc->ext > 0) {
            unsigned sym = (kSymMax + carry) & kSymMax;
            do {
                enc->error |= WriteByte(enc, sym);
            } while (--enc->ext > 0);
        }
        enc->rem = static_cast<int>(c & kSymMax);
    } else {
        enc->ext++;
    }
}

void Normalize(RangeEncoder* enc) {
    // Keeps rng above 2^23, so dividing it by a symbol total still leaves useful precision. The
    // mask drops the byte and carry just handed to CarryOut.
    while (enc->rng <= kCodeBot) {
        CarryOut(enc, enc->low >> kCodeShift);
        enc->low = (enc->low << kSymBits) & (kCodeTop - 1);
        enc->rng <<= kSymBits;
        enc->nbits_total += kSymBits;
    }
}

}  // namespace

void RangeInit(RangeEncoder* enc, uint8_t* buf, uint32_t size) {
    enc->buf = buf;
    enc->storage = size;
    enc->end_offs = 0;
    enc->end_window = 0;
    enc->nend_bits = 0;
    // Starting at 33 makes RangeTell report one bit for an empty stream: 33 - 32.
    enc->nbits_total = kCodeBits + 1;
    enc->offs = 0;
    enc->rng = kCodeTop;
    enc->low = 0;
    // Marks that no byte is held yet, so the first CarryOut writes nothing.
    enc->rem = -1;
    enc->ext = 0;
    enc->error = 0;
}

// Needs fl < fh <= ft. The remainder of the division goes to the symbol that starts at 0: with rng
// = 2^31 and ft = 3, the first third gets 715827884 and the others 715827882.
void RangeEncode(RangeEncoder* enc, uint32_t fl, uint32_t fh, uint32_t ft) {
    uint32_t r = enc->rng / ft;
    if (fl > 0) {
        enc->low += enc->rng - r * (ft - fl);
        enc->rng = r * (fh - fl);
    } else {
        enc->rng -= r * (ft - fh);
    }
    Normalize(enc);
}

// Same split for a total of 1 << bits, with a shift in place of the division.
void RangeEncodeBin(RangeEncoder* enc, uint32_t fl, uint32_t fh, unsigned bits) {
    uint32_t r = enc->rng >> bits;
    if (fl > 0) {
        enc->low += enc->rng - r * ((1u << bits) - fl);
        enc->rng = r * (fh - fl);
    } else {
        enc->rng -= r * ((1u << bits) - fh);
    }
    Normalize(enc);
}

// A 1 has probability 1 / 2^logp and takes the top of the range; logp = 3 makes it cost about 3
// bits and a 0 about 0.2.
void RangeBitLogp(RangeEncoder* enc, int val, unsigned logp) {
    uint32_t r = enc->rng;
    uint32_t s = r >> logp;
    r -= s;
    if (val) {
        enc->low += r;
    }
    enc->rng = val ? s : r;
    Normalize(enc);
}

// The table holds the share left above each symbol and ends in 0. For instance {2, 1, 0} with ftb
// = 2 gives symbol 0 a half and the other two a quarter each.
void RangeIcdf(RangeEncoder* enc, int s, const uint8_t* icdf, unsigned ftb) {
    uint32_t r = enc->rng >> ftb;
    if (s > 0) {
        enc->low += enc->rng - r * icdf[s - 1];
        enc->rng = r * (icdf[s - 1] - icdf[s]);
    } else {
        enc->rng -= r * icdf[s];
    }
    Normalize(enc);
}

void RangeUint(RangeEncoder* enc, uint32_t fl, uint32_t ft) {
    ft--;
    int ftb = Ilog(ft);
    // Only the top 8 bits of a large range are range-coded, the rest go out raw. For ft = 1000 and
    // fl = 701, it codes 175 out of 250 and then the value 1 in 2 raw bits.
    if (ftb > static_cast<int>(kUintBits)) {
        ftb -= kUintBits;
        uint32_t ft1 = (ft >> ftb) + 1;
        RangeEncode(enc, fl >> ftb, (fl >> ftb) + 1, ft1);
        RangeBits(enc, fl & ((1u << ftb) - 1), ftb);
    } else {
        RangeEncode(enc, fl, fl + 1, ft + 1);
    }
}

void RangeBits(RangeEncoder* enc, uint32_t fl, unsigned bits) {
    uint32_t window = enc->end_window;
    int used = enc->nend_bits;
    // Flushes whole bytes until fewer than 8 bits remain: with 30 held and 5 coming, three bytes
    // leave and 6 bits stay. fl must fit in bits, as it is merged unmasked.
    if (used + static_cast<int>(bits) > kWindowSize) {
        do {
            enc->error |= WriteByteAtEnd(enc, window & kSymMax);
            window >>= kSymBits;
            used -= kSymBits;
        } while (used >= static_cast<int>(kSymBits));
    }
    window |= fl << used;
    used += bits;
    enc->end_window = window;
    enc->nend_bits = used;
    enc->nbits_total += bits;
}

void RangeFinish(RangeEncoder* enc) {
    // Emit the fewest bits that still identify a value inside [low, low + rng).
    int l = kCodeBits - Ilog(enc->rng);
    uint32_t msk = (kCodeTop - 1) >> l;
    uint32_t end = (enc->low + msk) & ~msk;
    // The bits after the chosen ones may take any value, so even all ones must stay inside the
    // interval; otherwise one more bit is spent.
    if ((end | msk) >= enc->low + enc->rng) {
        l++;
        msk >>= 1;
        end = (enc->low + msk) & ~msk;
    }
    while (l > 0) {
        CarryOut(enc, end >> kCodeShift);
        end = (end << kSymBits) & (kCodeTop - 1);
        l -= kSymBits;
    }
    // Feeding a 0 pushes out the held byte and any waiting 0xFF run; the 0 itself stays in rem.
    if (enc->rem >= 0 || enc->ext > 0) {
        CarryOut(enc, 0);
    }
    uint32_t window = enc->end_window;
    int used = enc->nend_bits;
    while (used >= static_cast<int>(kSymBits)) {
        enc->error |= WriteByteAtEnd(enc, window & kSymMax);
        window >>= kSymBits;
        used -= kSymBits;
    }
    if (!enc->error) {
        // Clears the gap between the two ends, which also lets the leftover raw bits be merged by
        // OR.
        std::memset(enc->buf + enc->offs, 0, enc->storage - enc->offs - enc->end_offs);
        if (used > 0) {
            if (enc->end_offs >= enc->storage) {
                enc->error = -1;
            } else {
                // l has dropped to zero or below; negated, it counts the unused low bits of the
                // last range byte.
                l = -l;
                // The last range byte and the first raw byte share storage;
                // raw bits that would overwrite coded ones are an overflow.
                if (enc->offs + enc->end_offs >= enc->storage && l < used) {
                    window &= (1u << l) - 1;
                    enc->error = -1;
                }
                enc->buf[enc->storage - enc->end_offs - 1] |= static_cast<uint8_t>(window);
            }
        }
    }
}

int RangeTell(const RangeEncoder* enc) {
    return enc->nbits_total - Ilog(enc->rng);
}

uint32_t RangeTellFrac(const RangeEncoder* enc) {
    // Three squarings of the normalised range give three more bits of log2.
    uint32_t nbits = static_cast<uint32_t>(enc->nbits_total) << 3;
    int l = Ilog(enc->rng);
    // Scales rng to 16 bits, which relies on Normalize keeping it large. A fresh coder gives r =
    // 32768, no squaring carries, l ends at 256, and the result is 264 - 256 = 8 eighths, or one
    // bit.
    uint32_t r = enc->rng >> (l - 16);
    for (int i = 3; i-- > 0;) {
        r = r * r >> 15;
        int b = static_cast<int>(r >> 16);
        l = l << 1 | b;
        r >>= b;
    }
    return nbits - static_cast<uint32_t>(l);
}

}  // namespace marlune::celt
