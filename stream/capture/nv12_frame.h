#pragma once

#include <cstdint>

namespace marlune {

// Where the pointer was when the picture was taken, in picture coordinates.
struct CursorInfo {
    bool visible = false;  // a cursor is showing on this display
    int x = 0;             // screen position minus the display's top-left corner
    int y = 0;
    int hotspotX = 0;
    int hotspotY = 0;
    const char* shape = "default";  // CSS cursor name
};

// One NV12 picture in BT.709 limited range: a luma plane of width x height
// bytes followed (logically) by height / 2 rows of interleaved Cb, Cr.
// Width and height are even. The planes belong to the capture object and stay
// valid until its next capture step.
struct Nv12Frame {
    int width = 0;
    int height = 0;
    const uint8_t* y = nullptr;
    int yStride = 0;
    const uint8_t* uv = nullptr;
    int uvStride = 0;
    CursorInfo cursor;
    bool cursorDrawn = false;  // the cursor is part of the picture
    uint64_t captureUs = 0;    // monotonic microseconds when it was taken
};

}  // namespace marlune
