#pragma once
// The display operations the display routes and the status call: the
// displays as JSON, their modes, temporary modes, and the virtual display
// with its driver. Callables with the real operations as default, so that
// tests can stand in for the machine.

#include <functional>
#include <string>

#include "core/json/json_value.h"
#include "stream/displays/display_info.h"

namespace marlune {

struct DisplayServices {
    std::function<void(JsonRef object, const DisplayInfo& display)> listDisplaysJson;
    std::function<bool(JsonRef array, const DisplayInfo& display, std::string* error)>
        listDisplayModesJson;
    // Width and height come doubled already when hiDPI was asked for.
    std::function<bool(const DisplayInfo& display, int width, int height, std::string* error)>
        setTemporaryDisplayMode;
    std::function<bool(const DisplayInfo& display)> restoreTemporaryDisplayModes;
    std::function<bool()> vddDriverPresent;
    std::function<bool(const std::string& deviceName)> isVddDisplay;
    std::function<bool(int width, int height, bool hiDpi, std::string* error)> vddSetMode;
    std::function<bool(std::string* error)> vddRemoveDisplay;
    // Installs the driver with a first mode (already doubled, clamped and
    // even); false with a text, which may be empty.
    std::function<bool(int width, int height, std::string* error)> vddInstall;
    std::function<bool()> processElevated;
};

// The real operations of this machine.
DisplayServices SystemDisplayServices();

}  // namespace marlune
