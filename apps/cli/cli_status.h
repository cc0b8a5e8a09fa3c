#pragma once
// What the console prints about a running host: the status printout with
// its list of actions the user has to take, and the Bridge block.

#include <string>

#include "core/json/json_value.h"

namespace marlune {

// The product's troubleshooting and agent guide.
inline constexpr char kTroubleshootingGuide[] = "https://marlune.example/SKILL.md";

// What the "Host:" line says about this machine besides the status.
struct CliMachine {
    std::string osName;  // e.g. "Debian GNU/Linux 12 (bookworm)"
    std::string arch;    // "x64", "arm64", ...
    bool serviceInstalled = false;
};

// This machine: /etc/os-release's PRETTY_NAME, the processor, the service.
CliMachine ReadCliMachine();

// The full "marlune status" printout of a host status object.
std::string StatusPrintout(JsonRef status, const CliMachine& machine);

// The Bridge block of "marlune bridge status".
std::string BridgeBlock(JsonRef bridge);

// "disabled", "connected" or "not connected".
std::string BridgeStateWord(JsonRef bridge);

}  // namespace marlune
