#pragma once

#include <cstdint>

namespace marlune {

// BT.709 limited-range conversion of 32-bit B, G, R, x pixels into NV12 with
// exact integer arithmetic. Only the even part of the picture is converted (an
// odd last column or row is ignored). The output holds W x H luma bytes (row
// stride W) followed by H / 2 rows of W bytes of Cb, Cr pairs, W and H being
// the width and height rounded down to even. Nothing happens for missing
// buffers, W or H below 2, or a stride shorter than W x 4.
void BgraToNv12Bt709(const uint8_t* pixels, int stride, int width, int height, uint8_t* output);

// The instruction sets the converter has kernels for, from the plain one up.
enum class Nv12Kernel { Plain, Sse2, Avx2, Avx2Vnni };

// "plain", "sse2", "avx2" or "avx2_vnni".
const char* Nv12KernelName(Nv12Kernel kernel);

// The best kernel this processor runs; BgraToNv12Bt709 uses it.
Nv12Kernel BestNv12Kernel();

// The conversion with a given kernel (the best one where the processor lacks
// it), so that every kernel can be checked against the plain one.
void BgraToNv12Bt709With(Nv12Kernel kernel, const uint8_t* pixels, int stride, int width,
                         int height, uint8_t* output);

// The plain one-pixel-at-a-time form of the same conversion, kept as the
// reference the vectorised one is checked against.
void BgraToNv12Bt709Reference(const uint8_t* pixels, int stride, int width, int height,
                              uint8_t* output);

}  // namespace marlune
