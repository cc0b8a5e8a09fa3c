#pragma once
// Where a display record of the desktop meets the display configuration:
// the output behind a device name, and the device name of an output.

#include <string>
#include <string_view>

#include "platform/displayconfig/display_config.h"

namespace marlune {

// The device name the display list gives the output ("\\.\DISPLAY<n>").
std::string DeviceNameOfOutput(const platform::DisplayOutputState& output);

// The output whose device name this is (letter case ignored); false when
// the name is empty or the configuration has no such output.
bool FindOutputOfDevice(platform::DisplayConfig& config, std::string_view deviceName,
                        platform::DisplayOutputState* output);

}  // namespace marlune
