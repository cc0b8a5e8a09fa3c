#pragma once
// The display operations the display routes and the status call: the
// displays as JSON, their modes, temporary modes, and the virtual display
// with its driver. Callables with the real operations as default, so that
// tests can stand in for the machine.

#include <functional>
#include <string>

#include "core/json/json_value.h"
#include "platform/errors/result.h"
#include "stream/displays/display_info.h"

namespace marlune {

struct DisplayServices {
    std::function<void(JsonRef object, const DisplayInfo& display)> listDisplaysJson;
    std::function<platform::Result<void>(JsonRef array, const DisplayInfo& display)>
        listDisplayModesJson;
    // Width and height come doubled already when hiDPI was asked for.
    std::function<platform::Result<void>(const DisplayInfo& display, int width, int height)>
        setTemporaryDisplayMode;
    std::function<bool(const DisplayInfo& display)> restoreTemporaryDisplayModes;
    std::function<bool()> vddDriverPresent;
    std::function<bool(const std::string& deviceName)> isVddDisplay;
    std::function<platform::Result<void>(int width, int height, bool hiDpi)> vddSetMode;
    std::function<platform::Result<void>()> vddRemoveDisplay;
    // Installs the driver with a first mode (already doubled, clamped and
    // even); the error's text may be empty.
    std::function<platform::Result<void>(int width, int height)> vddInstall;
    std::function<bool()> processElevated;
};

// The real operations of this machine.
DisplayServices SystemDisplayServices();

}  // namespace marlune
