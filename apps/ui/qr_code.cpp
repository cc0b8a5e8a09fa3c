/*
 * Turns a byte string into a bit-packed QR symbol and reads modules back out of that buffer.
 * EncodeQrBytes takes the smallest version that fits at the weakest level, then the strongest
 * level that version still holds. The bytes become padded data codewords, gain Reed-Solomon
 * codewords block by block, are interleaved, and fill the modules a Symbol leaves free. Function
 * patterns have to be drawn before codewords are placed, because placement and masking both skip
 * the modules marked in function_. Each mask is tried on a copy of the placed symbol, and the copy
 * with the lowest QrPenalty is packed into the output.
 */
#include "apps/ui/qr_code.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "apps/ui/qr_penalty.h"

namespace marlune {

namespace {

constexpr int kMaxVersion = 10;
constexpr int kLevels = 4;  // L, M, Q, H in rising strength
constexpr int kMasks = 8;
// Format-information codes of L, M, Q, H.
constexpr int kLevelCode[kLevels] = {1, 0, 3, 2};
constexpr uint32_t kFormatGenerator = 0x537;
constexpr uint32_t kFormatMask = 0x5412;
constexpr uint32_t kVersionGenerator = 0x1F25;
constexpr int kGfReducer = 0x11D;
constexpr int kFirstVersionWithInfo = 7;
constexpr uint8_t kPadBytes[2] = {0xEC, 0x11};

// Error-correction codewords per block and number of blocks, by level and
// version 1..10, as ISO/IEC 18004 lists them.
constexpr int kEccPerBlock[kLevels][kMaxVersion] = {
    {7, 10, 15, 20, 26, 18, 20, 24, 30, 18},
    {10, 16, 26, 18, 24, 16, 18, 22, 22, 26},
    {13, 22, 18, 26, 18, 24, 18, 22, 20, 24},
    {17, 28, 22, 16, 22, 28, 26, 26, 24, 28},
};
constexpr int kBlocks[kLevels][kMaxVersion] = {
    {1, 1, 1, 1, 1, 2, 2, 2, 2, 4},
    {1, 1, 1, 2, 2, 4, 4, 4, 5, 5},
    {1, 1, 2, 2, 4, 4, 6, 6, 8, 8},
    {1, 1, 2, 4, 4, 4, 5, 6, 8, 8},
};

int SizeOf(int version) {
    return 21 + 4 * (version - 1);
}

// Computes the modules left for codewords by formula instead of drawing the symbol. Version 1
// gives (16 + 128) * 1 + 64 = 208 modules, or 26 codewords. Version 2 gives 384 - 25 = 359, which
// is 44 codewords and 7 remainder bits, so callers divide by 8 and drop the rest.
int RawDataModules(int version) {
    int modules = (16 * version + 128) * version + 64;
    if (version >= 2) {
        const int a = version / 7 + 2;
        modules -= (25 * a - 10) * a - 55;
        if (version >= kFirstVersionWithInfo) {
            // The two version blocks take 18 modules each.
            modules -= 36;
        }
    }
    return modules;
}

// Version 1 has 26 codewords in total: level L spends 7 on correction and leaves 19 for data,
// level H spends 17 and leaves 9.
int DataCodewords(int version, int level) {
    return RawDataModules(version) / 8 -
           kBlocks[level][version - 1] * kEccPerBlock[level][version - 1];
}

// Rounds the 4-bit mode, the length field and the data up to whole codewords. The length field
// widens at version 10, so the result depends on the version. In version 1, 17 bytes need (4 + 8 +
// 136 + 7) / 8 = 19 codewords, exactly what level L holds.
int NeededBytes(int version, size_t length) {
    const int countBits = version <= 9 ? 8 : 16;
    return static_cast<int>((4 + countBits + 8 * length + 7) / 8);
}

// Multiplies in GF(256), taking the bits of b from the top and doubling the running product before
// each one. When doubling carries into bit 8, kGfReducer cancels that bit, so the product stays
// within a byte: 0x80 times 2 becomes 0x100, and the XOR with 0x11D leaves 0x1D.
uint8_t GfMultiply(uint8_t a, uint8_t b) {
    int product = 0;
    for (int bit = 7; bit >= 0; --bit) {
        product = (product << 1) ^ ((product >> 7) * kGfReducer);
        product ^= ((b >> bit) & 1) * a;
    }
    return static_cast<uint8_t>(product);
}

// The generator polynomial with roots 2^0 .. 2^(n-1), leading term dropped.
std::vector<uint8_t> RsDivisor(int degree) {
    std::vector<uint8_t> result(degree, 0);
    result[degree - 1] = 1;
    uint8_t root = 1;
    // Each pass multiplies the polynomial by (x - root), where subtraction is XOR; coefficients
    // run from the highest power down. For degree 2 the array goes from {0, 1} to {1, 1} with root
    // 1, then to {3, 2} with root 2, meaning x^2 + 3x + 2.
    for (int i = 0; i < degree; ++i) {
        for (int j = 0; j < degree; ++j) {
            result[j] = GfMultiply(result[j], root);
            if (j + 1 < degree) {
                result[j] ^= result[j + 1];
            }
        }
        root = GfMultiply(root, 2);
    }
    return result;
}

std::vector<uint8_t> RsRemainder(const std::vector<uint8_t>& data,
                                 const std::vector<uint8_t>& divisor) {
    std::vector<uint8_t> result(divisor.size(), 0);
    for (uint8_t b : data) {
        // One step of long division: factor is the coefficient that the divisor's dropped leading
        // 1 cancels, so only the lower terms are subtracted after the shift.
        const uint8_t factor = b ^ result[0];
        std::rotate(result.begin(), result.begin() + 1, result.end());
        result.back() = 0;
        for (size_t i = 0; i < result.size(); ++i) {
            result[i] ^= GfMultiply(divisor[i], factor);
        }
    }
    return result;
}

class BitWriter {
  public:
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            bits_.push_back((value >> i) & 1);
        }
    }
    size_t size() const { return bits_.size(); }
    // Packs the first bit written into the highest bit of a byte. A trailing partial byte is
    // dropped, so the writer must be filled to a byte boundary first.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> bytes(bits_.size() / 8, 0);
        for (size_t i = 0; i < bytes.size() * 8; ++i) {
            bytes[i / 8] |= bits_[i] << (7 - i % 8);
        }
        return bytes;
    }

  private:
    std::vector<uint8_t> bits_;
};

// Builds exactly DataCodewords(version, level) bytes; the data must already fit, or the unsigned
// subtraction for the terminator would wrap. One byte 0x41 in version 1 at level H gives 0x40 0x14
// 0x10, followed by six alternating pad bytes to reach 9.
std::vector<uint8_t> DataCodewordsFor(const uint8_t* data, size_t length, int version, int level) {
    const size_t capacityBits = static_cast<size_t>(DataCodewords(version, level)) * 8;
    BitWriter writer;
    writer.Put(0b0100, 4);
    writer.Put(static_cast<uint32_t>(length), version <= 9 ? 8 : 16);
    for (size_t i = 0; i < length; ++i) {
        writer.Put(data[i], 8);
    }
    writer.Put(0, static_cast<int>(std::min<size_t>(4, capacityBits - writer.size())));
    writer.Put(0, static_cast<int>((8 - writer.size() % 8) % 8));
    std::vector<uint8_t> codewords = writer.Bytes();
    for (size_t i = 0; codewords.size() * 8 < capacityBits; ++i) {
        codewords.push_back(kPadBytes[i % 2]);
    }
    return codewords;
}

// Splits the data into blocks (short ones first), adds each block's error
// correction and interleaves them as the symbol carries them.
std::vector<uint8_t> InterleavedCodewords(const std::vector<uint8_t>& data, int version,
                                          int level) {
    const int blocks = kBlocks[level][version - 1];
    const int ecc = kEccPerBlock[level][version - 1];
    const int raw = RawDataModules(version) / 8;
    // Blocks differ by at most one data codeword. Version 10 at level L has 346 codewords in 4
    // blocks, and 346 % 4 = 2, so two short blocks carry 86 - 18 = 68 data codewords and two long
    // ones 69, together 274.
    const int shortBlocks = blocks - raw % blocks;
    const int shortLength = raw / blocks;  // data plus ECC of a short block
    const std::vector<uint8_t> divisor = RsDivisor(ecc);
    std::vector<std::vector<uint8_t>> dataBlocks, eccBlocks;
    size_t at = 0;
    for (int i = 0; i < blocks; ++i) {
        const size_t take = shortLength - ecc + (i < shortBlocks ? 0 : 1);
        dataBlocks.emplace_back(data.begin() + at, data.begin() + at + take);
        eccBlocks.push_back(RsRemainder(dataBlocks.back(), divisor));
        at += take;
    }
    std::vector<uint8_t> out;
    // The bound is inclusive for the extra codeword of long blocks; the size check skips short
    // blocks in that last round.
    for (int i = 0; i <= shortLength - ecc; ++i) {
        for (const auto& block : dataBlocks) {
            if (i < static_cast<int>(block.size())) {
                out.push_back(block[i]);
            }
        }
    }
    for (int i = 0; i < ecc; ++i) {
        for (const auto& block : eccBlocks) {
            out.push_back(block[i]);
        }
    }
    return out;
}

// The module grid of one symbol. dark_ holds the colours and function_ marks modules that belong
// to fixed patterns, format or version bits, which codewords and masks must leave alone.
class Symbol {
  public:
    explicit Symbol(int version)
        : version_(version),
          size_(SizeOf(version)),
          dark_(size_ * size_, 0),
          function_(size_ * size_, 0) {}

    int size() const { return size_; }
    bool Dark(int x, int y) const { return dark_[y * size_ + x] != 0; }

    // Later patterns overwrite earlier ones: the finders and their separators replace the ends of
    // the timing lines drawn first.
    void DrawFunctionPatterns() {
        for (int i = 0; i < size_; ++i) {
            SetFunction(6, i, i % 2 == 0);
            SetFunction(i, 6, i % 2 == 0);
        }
        DrawFinder(3, 3);
        DrawFinder(size_ - 4, 3);
        DrawFinder(3, size_ - 4);
        const std::vector<int> centres = AlignmentCentres();
        // Version 1 has no centres, so this wraps around, but the loops below then don't run and
        // last goes unread.
        const size_t last = centres.size() - 1;
        for (size_t i = 0; i < centres.size(); ++i) {
            for (size_t j = 0; j < centres.size(); ++j) {
                const bool onFinder =
                    (i == 0 && j == 0) || (i == 0 && j == last) || (i == last && j == 0);
                if (!onFinder) {
                    DrawAlignment(centres[i], centres[j]);
                }
            }
        }
        DrawFormat(0, 0);  // reserves the modules; the real bits come per mask
        DrawVersion();
    }

    void PlaceCodewords(const std::vector<uint8_t>& codewords) {
        size_t bit = 0;
        const size_t total = codewords.size() * 8;
        for (int right = size_ - 1; right >= 1; right -= 2) {
            if (right == 6) {
                right = 5;  // the vertical timing pattern takes column 6
            }
            // Column pairs alternate direction, starting upward at the right edge. In version 1,
            // right = 20 gives 21 & 2 = 0, upward, and right = 18 gives 19 & 2 = 2, downward.
            const bool upward = ((right + 1) & 2) == 0;
            for (int step = 0; step < size_; ++step) {
                const int y = upward ? size_ - 1 - step : step;
                for (int j = 0; j < 2; ++j) {
                    const int x = right - j;
                    if (function_[y * size_ + x]) {
                        continue;
                    }
                    // Remainder bits past the codewords stay light.
                    dark_[y * size_ + x] =
                        bit < total ? (codewords[bit / 8] >> (7 - bit % 8)) & 1 : 0;
                    ++bit;
                }
            }
        }
    }

    // The mask is an XOR, so applying it twice restores the symbol; each trial therefore needs a
    // fresh, unmasked copy.
    void ApplyMask(int mask) {
        for (int y = 0; y < size_; ++y) {
            for (int x = 0; x < size_; ++x) {
                if (!function_[y * size_ + x] && MaskHits(mask, x, y)) {
                    dark_[y * size_ + x] ^= 1;
                }
            }
        }
    }

    void DrawFormat(int levelCode, int mask) {
        const uint32_t data = static_cast<uint32_t>(levelCode << 3 | mask);
        uint32_t rem = data;
        // Appends a 10-bit BCH remainder to the 5 data bits. Level L with mask 0 has data 8 and
        // remainder 0x3D6, so 0x23D6 XOR kFormatMask gives 0x77C4.
        for (int i = 0; i < 10; ++i) {
            rem = (rem << 1) ^ ((rem >> 9) * kFormatGenerator);
        }
        const uint32_t bits = ((data << 10) | rem) ^ kFormatMask;
        auto bitAt = [bits](int i) { return ((bits >> i) & 1) != 0; };
        // The first copy bends around the top-left finder and steps over row 6 and column 6, which
        // belong to the timing patterns.
        for (int i = 0; i <= 5; ++i) {
            SetFunction(8, i, bitAt(i));
        }
        SetFunction(8, 7, bitAt(6));
        SetFunction(8, 8, bitAt(7));
        SetFunction(7, 8, bitAt(8));
        for (int i = 9; i < 15; ++i) {
            SetFunction(14 - i, 8, bitAt(i));
        }
        // The second copy is split between the other two finders, eight bits at the right and
        // seven at the bottom.
        for (int i = 0; i < 8; ++i) {
            SetFunction(size_ - 1 - i, 8, bitAt(i));
        }
        for (int i = 8; i < 15; ++i) {
            SetFunction(8, size_ - 15 + i, bitAt(i));
        }
        // This module is dark whatever the format bits are.
        SetFunction(8, size_ - 8, true);
    }

    QrGrid Grid() const { return QrGrid{size_, size_, dark_}; }

  private:
    static bool MaskHits(int mask, int x, int y) {
        switch (mask) {
            case 0:
                return (x + y) % 2 == 0;
            case 1:
                return y % 2 == 0;
            case 2:
                return x % 3 == 0;
            case 3:
                return (x + y) % 3 == 0;
            case 4:
                return (x / 3 + y / 2) % 2 == 0;
            case 5:
                return x * y % 2 + x * y % 3 == 0;
            case 6:
                return (x * y % 2 + x * y % 3) % 2 == 0;
            default:
                return ((x + y) % 2 + x * y % 3) % 2 == 0;
        }
    }

    std::vector<int> AlignmentCentres() const {
        if (version_ == 1) {
            return {};
        }
        if (version_ < kFirstVersionWithInfo) {
            return {6, size_ - 7};
        }
        // The middle centre lies halfway between the outer two: version 7 has size 45 and gets 6,
        // 22 and 38.
        return {6, (size_ - 13) / 2 + 6, size_ - 7};
    }

    void SetFunction(int x, int y, bool dark) {
        dark_[y * size_ + x] = dark ? 1 : 0;
        function_[y * size_ + x] = 1;
    }

    // The 7 x 7 finder with its light separator.
    void DrawFinder(int cx, int cy) {
        for (int dy = -4; dy <= 4; ++dy) {
            for (int dx = -4; dx <= 4; ++dx) {
                const int x = cx + dx, y = cy + dy;
                if (x < 0 || y < 0 || x >= size_ || y >= size_) {
                    continue;
                }
                const int ring = std::max(std::abs(dx), std::abs(dy));
                SetFunction(x, y, ring != 2 && ring != 4);
            }
        }
    }

    void DrawAlignment(int cx, int cy) {
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                SetFunction(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
            }
        }
    }

    void DrawVersion() {
        if (version_ < kFirstVersionWithInfo) {
            return;
        }
        uint32_t rem = static_cast<uint32_t>(version_);
        for (int i = 0; i < 12; ++i) {
            // Twelve steps leave a 12-bit remainder below the version number; version 7 gives
            // 0xC94, hence bits 0x7C94.
            rem = (rem << 1) ^ ((rem >> 11) * kVersionGenerator);
        }
        const uint32_t bits = static_cast<uint32_t>(version_) << 12 | rem;
        for (int i = 0; i < 18; ++i) {
            const bool dark = ((bits >> i) & 1) != 0;
            const int a = size_ - 11 + i % 3;
            const int b = i / 3;
            SetFunction(a, b, dark);
            SetFunction(b, a, dark);
        }
    }

    int version_;
    // Must stay declared before the two vectors, whose initialisers use it for their length.
    int size_;
    std::vector<uint8_t> dark_;
    std::vector<uint8_t> function_;
};

int ChooseVersion(size_t length) {
    for (int version = 1; version <= kMaxVersion; ++version) {
        if (DataCodewords(version, 0) >= NeededBytes(version, length)) {
            return version;
        }
    }
    return 0;
}

// Relies on the version already holding the data at level 0. Ten bytes need 12 codewords; version
// 1 holds 19, 16, 13 and 9 by level, so the loop stops at level 2.
int ChooseLevel(int version, size_t length) {
    int level = 0;
    while (level + 1 < kLevels &&
           DataCodewords(version, level + 1) >= NeededBytes(version, length)) {
        ++level;
    }
    return level;
}

// Draws each mask with its format bits and keeps the lowest penalty; on a
// tie the lower mask number.
Symbol MaskedSymbol(const Symbol& placed, int level) {
    Symbol best = placed;
    int bestScore = -1;
    for (int mask = 0; mask < kMasks; ++mask) {
        Symbol candidate = placed;
        candidate.ApplyMask(mask);
        candidate.DrawFormat(kLevelCode[level], mask);
        const int score = QrPenalty(candidate.Grid());
        if (bestScore < 0 || score < bestScore) {
            bestScore = score;
            best = std::move(candidate);
        }
    }
    return best;
}

}  // namespace

bool EncodeQrBytes(const uint8_t* data, size_t length, uint8_t* out) {
    if (!out) {
        return false;
    }
    // Cleared before the other checks, so that QrSize reports 0 after a failure.
    out[0] = 0;
    // The length bound also keeps the int arithmetic in NeededBytes small.
    if ((!data && length > 0) || length > kQrMaxBytes) {
        return false;
    }
    const int version = ChooseVersion(length);
    if (version == 0) {
        return false;
    }
    const int level = ChooseLevel(version, length);
    Symbol symbol(version);
    symbol.DrawFunctionPatterns();
    symbol.PlaceCodewords(
        InterleavedCodewords(DataCodewordsFor(data, length, version, level), version, level));
    const Symbol final = MaskedSymbol(symbol, level);
    // Bits are only ever set below, so the buffer has to start at zero; out must have room for
    // kQrBufferSize bytes.
    std::memset(out, 0, kQrBufferSize);
    const int size = final.size();
    out[0] = static_cast<uint8_t>(size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (final.Dark(x, y)) {
                const size_t bit = static_cast<size_t>(y) * size + x;
                out[1 + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
            }
        }
    }
    return true;
}

int QrSize(const uint8_t* buffer) {
    if (!buffer) {
        return 0;
    }
    const int size = buffer[0];
    return size >= SizeOf(1) && size <= SizeOf(kMaxVersion) ? size : 0;
}

bool QrModule(const uint8_t* buffer, int x, int y) {
    const int size = QrSize(buffer);
    if (size == 0 || x < 0 || y < 0 || x >= size || y >= size) {
        return false;
    }
    // Must match the packing in EncodeQrBytes: with size 21, module (3, 2) is bit 45, found in
    // byte 6 at bit 5.
    const size_t bit = static_cast<size_t>(y) * size + x;
    return (buffer[1 + bit / 8] >> (bit % 8)) & 1;
}

}  // namespace marlune
