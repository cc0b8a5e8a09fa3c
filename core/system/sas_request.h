#pragma once
// Ctrl+Alt+Del for the session, which only the service may ask for: the
// host signals the service's global event; the service, running as the
// machine account, performs it.

#include <string>

namespace marlune {

// The name of the event the service waits on.
inline constexpr const char* kSasRequestEvent = "Global\\Marlune.SasRequest";

// False with "Ctrl+Alt+Canc richiede i privilegi di amministratore sul PC
// remoto." when the process is not the machine account; otherwise signals
// the service's event. Without a service listening, the host would have to
// produce the sequence itself, which this platform has no counterpart for:
// false with a text that says so.
bool RequestSas(std::string* error);

}  // namespace marlune
