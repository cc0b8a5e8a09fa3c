#pragma once
// The few facts by which this PC introduces itself.

#include <string>

namespace marlune {

// Full path of the running executable; empty when it cannot be read whole.
std::string own_exe_path();
// The host name; the kernel's node name when that is empty; else "This PC".
std::string computer_display_name();
// The choice itself, for names that could not be read given as empty.
std::string ComputerDisplayNameFrom(const std::string& hostName, const std::string& nodeName);
// "laptop" for portable and tablet chassis, else "desktop"; computed once.
std::string device_kind();
// "laptop" when the firmware's chassis type is a portable or slate one.
std::string DeviceKindForChassis(int chassisType);
// One of the ten user-interface language codes.
std::string UiLanguageCode();

}  // namespace marlune
