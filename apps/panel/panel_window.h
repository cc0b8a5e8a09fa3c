#pragma once
// The "--panel" role: the small window that shows the PC's support ID and
// PIN, whether remote support is ready, and the few actions the user has.

#include <string>

namespace marlune {

// 0 when the window ran or another panel was brought forward, 1 when the
// window could not be made.
int RunPanel(const std::string& commandText);

}  // namespace marlune
