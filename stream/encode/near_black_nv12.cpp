#include "stream/encode/near_black_nv12.h"

#include <algorithm>

namespace marlune {

bool IsNearBlackNv12(const uint8_t* plane, int pitch, int width, int height) {
    if (!plane || width <= 0 || height <= 0)
        return false;
    const int rowStep = std::max(1, height / 32);
    const int columnStep = std::max(1, width / 64);
    long samples = 0;
    long counted = 0;
    for (int y = rowStep / 2; y < height; y += rowStep) {
        const uint8_t* row = plane + static_cast<long>(y) * pitch;
        for (int x = columnStep / 2; x < width; x += columnStep) {
            ++samples;
            if (static_cast<uint8_t>(row[x] - 8) > 240)
                ++counted;
        }
    }
    return samples > 0 && counted * 2 > samples;
}

}  // namespace marlune
