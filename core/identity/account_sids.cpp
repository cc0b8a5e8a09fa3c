#include "core/identity/identity.h"
#include "core/system/system_services.h"
#include "platform/sessions/session_provider.h"

namespace marlune {

std::string TokenUserSid(const std::optional<platform::UserAccount>& token) {
    return token ? platform::SidForUid(token->uid) : std::string();
}

std::string SessionUserSid(uint32_t sessionId) {
    if (TokenIsLocalSystem()) {
        return TokenUserSid(platform::SessionUser(sessionId));
    }
    return TokenUserSid(platform::ProcessAccount());
}

}  // namespace marlune
