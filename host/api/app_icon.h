#pragma once
// The program's icon as a 180x180 RGBA PNG, the browser's home-screen icon.

#include <cstdint>
#include <string>
#include <vector>

namespace marlune {

constexpr int kAppIconSize = 180;

// The icon at size x size pixels: RGBA rows, top down, straight alpha.
std::vector<uint8_t> RenderAppIconRgba(int size);
// The PNG bytes; empty when it could not be made.
std::string RenderAppIconPng();
// The PNG made once per process and kept; a failed rendering is tried
// again on the next call.
std::string AppIconPng();

}  // namespace marlune
