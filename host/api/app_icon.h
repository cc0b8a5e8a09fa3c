#pragma once
// The program's icon as a 180x180 RGBA PNG, the browser's home-screen icon.

#include <string>

namespace marlune {

constexpr int kAppIconSize = 180;

// The PNG bytes; empty when it could not be made.
std::string RenderAppIconPng();
// The PNG made once per process and kept; a failed rendering is tried
// again on the next call.
std::string AppIconPng();

}  // namespace marlune
