#pragma once
// Ctrl+Alt+Del (the secure attention sequence) for the PC's session. The
// host asks the service for it through the named event
// "Global\Marlune.SasRequest", which only root may open; the service, or a
// root host without a service, types Ctrl+Alt+Delete into the session's X
// display through XTest, as a local user pressing the keys would, and the
// desktop shows what it shows for them (its end-session or lock screen).
// The machine policy is checked first, as on the system the design was
// written for.

#include <functional>
#include <optional>
#include <string>

#include "platform/errors/result.h"

namespace marlune {

inline constexpr char kSasRequestEvent[] = "Global\\Marlune.SasRequest";

inline constexpr char kSasNeedsAdministrator[] =
    "Ctrl+Alt+Canc richiede i privilegi di amministratore sul PC remoto.";
inline constexpr char kSasPolicyRefused[] =
    "Windows non permette a Marlune di inviare Ctrl+Alt+Canc (policy SoftwareSASGeneration).";
inline constexpr char kSasUnavailable[] =
    "Ctrl+Alt+Canc non disponibile su questa versione di Windows.";

// The host's entry: refused unless the process is root; otherwise the
// service's event is signalled, or, without a service to signal, the
// sequence is sent from this process.
platform::Result<void> RequestSas();
// Checks the policy and types the keys now.
platform::Result<void> SendSasNow();

// The X display the keys go to, with its authority file.
struct SasDisplay {
    std::string display;
    std::string xauthority;
};
// Where SendSasNow sends the keys: by default this process's DISPLAY and
// XAUTHORITY; the service names the display of its host child's session.
// Null restores the default.
void SetSasDisplaySource(std::function<std::optional<SasDisplay>()> source);

}  // namespace marlune
