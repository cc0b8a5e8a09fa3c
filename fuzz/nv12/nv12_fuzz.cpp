// Every vectorised kernel must agree with the plain one on any size and
// stride, and never touch memory outside the picture or the output.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stream/color/bgra_to_nv12.h"

namespace marlune {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const int width = data[0] % 97;
    const int height = data[1] % 9;
    const int pad = data[2] % 13;
    const int stride = width * 4 + pad - 6;  // sometimes too short
    data += 3;
    size -= 3;
    const size_t need = stride > 0 ? static_cast<size_t>(stride) * height : 0;
    std::vector<uint8_t> pixels(need);
    for (size_t i = 0; i < need; ++i)
        pixels[i] = size ? data[i % size] ^ uint8_t(i * 7) : 0;
    const int w = width & ~1, h = height & ~1;
    const size_t out = static_cast<size_t>(w) * h * 3 / 2;
    const uint8_t* src = need ? pixels.data() : nullptr;
    std::vector<uint8_t> plain(out + 1, 0xA5);
    marlune::BgraToNv12Bt709Reference(src, stride, width, height, plain.data());
    // Every kernel the processor runs, from the plain one up.
    for (int k = 0; k <= static_cast<int>(marlune::BestNv12Kernel()); ++k) {
        std::vector<uint8_t> fast(out + 1, 0xA5);
        marlune::BgraToNv12Bt709With(static_cast<marlune::Nv12Kernel>(k), src, stride, width,
                                     height, fast.data());
        if (fast != plain || fast.back() != 0xA5)
            std::abort();
    }
    return 0;
}

}  // namespace marlune
