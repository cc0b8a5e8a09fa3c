#pragma once
// The virtual display driver's settings file and its control pipe.
//
// The settings live in a fixed folder at the root of the system drive,
// "VirtualDisplayDriver". Only root may make that folder (it then grants the
// users group the right to rewrite the file); a link, or a folder owned by an
// account other than root and this process's own, is refused, so nobody can
// plant a folder that the elevated installer would then write through.

#include <string>
#include <string_view>

#include "platform/errors/result.h"

namespace marlune {

inline constexpr char kVddSettingsFileName[] = "vdd_settings.xml";
inline constexpr char kVddPipeName[] = "Global\\MTTVirtualDisplayPipe";
inline constexpr char kVddReloadCommand[] = "RELOAD_DRIVER";
// Monitors the driver can be asked for.
inline constexpr int kVddMaxMonitors = 4;

// The settings folder (under "/" unless a test moved it).
std::string VddSettingsFolder();
std::string VddSettingsFilePath();
// Moves the settings folder (empty: back to the system drive's root).
void SetVddSettingsFolderForTesting(const std::string& folder);

// Makes the settings folder when missing; false when it cannot be made or
// what stands there is refused (see above).
bool EnsureVddSettingsFolder();
// Lets the users group change the settings folder's contents; failures are
// ignored, like the other system's permission tool's result.
void GrantUsersModifyOnVddSettingsFolder();

// The file's text for count monitors (clamped to 0..4) and a requested size
// listed first when it is at least 640 x 480.
std::string ComposeVddSettings(int count, int width, int height);

// Writes the settings file through a temporary file beside it.
platform::Result<void> write_vdd_settings(int count, int width, int height);

// The command as the driver reads it: UTF-16LE with its terminating NUL.
std::string VddPipeMessage(std::string_view text);
// Sends one command to the driver's control pipe (three tries); false when
// no driver took it.
bool send_vdd_pipe_command(std::string_view text);

}  // namespace marlune
