#include "service/control/process_identity.h"

#include <unistd.h>

#include <cstdint>

#include "core/identity/identity.h"
#include "platform/identity/accounts.h"

namespace marlune {

namespace {

constexpr size_t kMaxSubAuthorities = 15;
constexpr uint64_t kMaxAuthority = 0xFFFFFFFFFFFFull;  // 48 bits
constexpr uint64_t kMaxSubAuthority = 0xFFFFFFFFull;

// A decimal number of at most max.
bool DecimalUpTo(std::string_view text, uint64_t max) {
    if (text.empty() || text.size() > 15) {
        return false;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value <= max;
}

}  // namespace

bool IsLocalSystem() {
    return platform::ProcessIsMachineAccount();
}

std::string CurrentUserSid() {
    return platform::SidForUid(geteuid());
}

bool IsValidSidText(std::string_view text) {
    if (!IsSidString(text)) {
        return false;
    }
    std::string_view rest = text.substr(4);  // after "S-1-"
    size_t parts = 0;
    while (true) {
        const size_t dash = rest.find('-');
        const std::string_view part = rest.substr(0, dash);
        if (!DecimalUpTo(part, parts == 0 ? kMaxAuthority : kMaxSubAuthority)) {
            return false;
        }
        ++parts;
        if (dash == std::string_view::npos) {
            break;
        }
        rest = rest.substr(dash + 1);
    }
    return parts >= 2 && parts - 1 <= kMaxSubAuthorities;
}

}  // namespace marlune
