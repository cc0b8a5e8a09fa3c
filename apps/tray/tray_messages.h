#pragma once
// The tray window's messages, as the panel and the tray's workers post
// them. The window's class is the service's kHostWindowClass: the service
// closes the same window.

#include <cstdint>

#include "platform/window/window_messages.h"
#include "service/control/service_names.h"

namespace marlune {

// From the panel (the administrator button) or the host: run the elevated
// session setup.
constexpr uint32_t kTraySessionSetupRequest = platform::kWmApp + 2;
constexpr uint32_t kTraySessionSetupDone = platform::kWmApp + 3;  // w: 1 success
constexpr uint32_t kTrayUpdateVersion = platform::kWmApp + 5;     // l: owned version text
constexpr uint32_t kTrayConnectionState = platform::kWmApp + 6;   // w: technicians connected

}  // namespace marlune
