#pragma once
// The tray role: what runs when the program is started without a switch
// (or at login with "--tray").

#include <string>

namespace marlune {

int RunTray(const std::string& commandText);

}  // namespace marlune
