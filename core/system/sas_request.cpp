#include "core/system/sas_request.h"

#include "core/system/system_services.h"
#include "platform/ipc/named_event.h"

namespace marlune {

bool RequestSas(std::string* error) {
    if (!TokenIsLocalSystem()) {
        if (error != nullptr) {
            *error = "Ctrl+Alt+Canc richiede i privilegi di amministratore sul PC remoto.";
        }
        return false;
    }
    std::unique_ptr<platform::NamedEvent> event = platform::NamedEvent::Open(kSasRequestEvent);
    if (event && event->Set()) {
        return true;
    }
    if (error != nullptr) {
        *error = "Ctrl+Alt+Canc non è disponibile: il servizio Marlune non è in esecuzione.";
    }
    return false;
}

}  // namespace marlune
