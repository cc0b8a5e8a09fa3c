#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/x11/x11_connection.h"

namespace marlune::x11 {

// The current cursor image: position in root coordinates, hotspot, and
// premultiplied 32-bit B, G, R, A pixels.
struct CursorImage {
    int x = 0, y = 0;
    int hotspotX = 0, hotspotY = 0;
    int width = 0, height = 0;
    std::vector<uint32_t> argb;  // 0xAARRGGBB, premultiplied
    std::string name;            // the cursor's name when the theme gave one
    unsigned long serial = 0;
};

bool ReadCursor(Connection& c, CursorImage* out);

}  // namespace marlune::x11
