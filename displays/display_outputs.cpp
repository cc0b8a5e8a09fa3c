#include "displays/display_outputs.h"

#include <vector>

#include "stream/displays/display_source.h"
#include "stream/displays/x11_display_source.h"

namespace marlune {

std::string DeviceNameOfOutput(const platform::DisplayOutputState& output) {
    return X11DeviceName(output.index);
}

bool FindOutputOfDevice(platform::DisplayConfig& config, std::string_view deviceName,
                        platform::DisplayOutputState* output) {
    if (deviceName.empty())
        return false;
    std::vector<platform::DisplayOutputState> outputs;
    if (!config.Outputs(&outputs))
        return false;
    for (auto& o : outputs) {
        if (EqualsNoCase(DeviceNameOfOutput(o), deviceName)) {
            *output = std::move(o);
            return true;
        }
    }
    return false;
}

}  // namespace marlune
