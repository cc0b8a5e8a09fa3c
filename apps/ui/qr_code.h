#pragma once
// QR Code symbols (Model 2) of a byte string, in byte mode, versions 1 to
// 10, at the highest error-correction level the chosen version holds. The
// symbol comes as a compact bit buffer; the caller adds the quiet zone and
// picks the module size.

#include <cstddef>
#include <cstdint>

namespace marlune {

// Byte 0 the size in modules (21..57), then one bit per module row by row
// from byte 1, the first module in the lowest bit; dark is 1.
inline constexpr size_t kQrBufferSize = 409;
// The most bytes version 10 holds at level L.
inline constexpr size_t kQrMaxBytes = 271;

// False (and the size byte cleared) when out is missing, data is missing
// with a length, or the data doesn't fit version 10.
bool EncodeQrBytes(const uint8_t* data, size_t length, uint8_t* out);
// The size byte when it is 21..57, else 0.
int QrSize(const uint8_t* buffer);
// True for a dark module; false outside the symbol or for a bad buffer.
bool QrModule(const uint8_t* buffer, int x, int y);

}  // namespace marlune
