#pragma once
// Exit codes of the host child that the service reads.

#include <cstdint>

namespace marlune {

// The host of the session service ends with this when the user's tray has
// gone: do not start it again.
inline constexpr int kExitTrayGone = 336;
// An exit status keeps 8 bits: the service sees 336 as 80.
inline constexpr uint32_t kExitTrayGoneStatus = kExitTrayGone & 0xFF;

}  // namespace marlune
