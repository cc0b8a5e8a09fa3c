#pragma once
// Displays as JSON for the host's API, the resolutions a monitor offers, and
// temporary resolutions: the monitor's own mode is kept in the user's
// registry store until it is put back, across restarts of the host.

#include <string>
#include <string_view>

#include "core/json/json_value.h"
#include "platform/displayconfig/display_config.h"
#include "platform/errors/result.h"
#include "stream/displays/display_info.h"

namespace marlune {

// A display mode in the six fields compared and stored.
using DisplayModeRecord = platform::DisplayMode;

// The monitor's own mode and the one applied in its place.
struct TemporaryModeRecord {
    DisplayModeRecord original;
    DisplayModeRecord applied;
};

// Where temporary modes are kept: one value per monitor, named by its id.
inline constexpr std::string_view kTemporaryDisplayModesKey =
    "Software\\Marlune\\TemporaryDisplayModes";
// Size of a stored record: twelve little-endian 32-bit fields.
inline constexpr size_t kTemporaryModeRecordSize = 48;

std::string EncodeTemporaryModeRecord(const TemporaryModeRecord& record);
// False unless the bytes are exactly one record.
bool DecodeTemporaryModeRecord(std::string_view bytes, TemporaryModeRecord* record);

// Sets the members of one display object.
void ListDisplaysJson(JsonRef object, const DisplayInfo& display);

// Appends {"width", "height"} for every size the display offers at a rate
// compatible with its current mode, largest first.
platform::Result<void> ListDisplayModesJson(JsonRef array, const DisplayInfo& display);

// Switches a monitor to width x height at the rate closest to its current
// one and remembers its own mode. An error with an empty text when the
// monitor has no such mode.
platform::Result<void> SetTemporaryDisplayMode(const DisplayInfo& display, int width, int height);

// Puts the monitor's own mode back when one was remembered; true when
// nothing remains to restore for it.
bool RestoreTemporaryDisplayModes(const DisplayInfo& display);

}  // namespace marlune
