#pragma once

#include <cstdint>

namespace marlune {

// True when a sparse sample of the plane is mostly below 8 or above 248: the
// look of an NV12 surface the GPU never wrote.
bool IsNearBlackNv12(const uint8_t* plane, int pitch, int width, int height);

}  // namespace marlune
