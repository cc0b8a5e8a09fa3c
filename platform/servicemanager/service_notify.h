#pragma once
// What a service tells systemd about itself (Type=notify, through
// sd_notify): that it is ready, that it is stopping, that a step takes
// longer, and a line of status. Each call is a no-op outside a service.

#include <cstdint>
#include <string_view>

namespace marlune::platform {

// True when systemd started this process as a notify service (it handed us
// a notification socket).
bool StartedAsNotifyService();

bool NotifyServiceReady(std::string_view status);
bool NotifyServiceStopping(std::string_view status);
// Asks for this much more time for the start or the stop under way.
bool NotifyServiceNeedsTime(uint32_t ms);

}  // namespace marlune::platform
