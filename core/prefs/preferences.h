#pragma once
// The user's two preferences: start the tray at login (a Run entry in the
// registry hive of the session's user) and the update version to skip
// (settings member "skippedUpdateVersion").

#include <string>

#include "core/json/json_value.h"
#include "platform/errors/result.h"

namespace marlune {

inline constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char kRunValueName[] = "Marlune";
inline constexpr char kProductKey[] = "Software\\Marlune";
inline constexpr char kConfiguredLoginItemValue[] = "ConfiguredLoginItem";

// The quoted executable path and " --tray"; empty without the path.
std::string LoginCommand();
std::string SkippedUpdateVersion();
bool LaunchAtLoginEnabled();
platform::Result<void> ApplyPreferences(JsonRef preferences);
std::string ReadLoginItem();
platform::Result<void> WriteLoginItem(const std::string& command);
bool DeleteLoginItem();

}  // namespace marlune
