#pragma once
// The host's diagnostics (what the debugger output carries on the system
// the host was designed for): one line each on standard error, which the
// service manager's journal keeps for a host run as a service.

#include <string_view>

namespace marlune::platform {

// Writes "marlune: " + text and a line feed in one write.
void WriteDebugOutput(std::string_view text);

}  // namespace marlune::platform
