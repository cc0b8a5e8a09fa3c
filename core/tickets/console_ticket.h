#pragma once
// Console tickets: short-lived ES256 tokens with which the console service
// sends a technician to this PC. A ticket must be signed by a trusted key,
// issued for this machine, fresh, short-lived and used only once.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/jws/compact_jws.h"

namespace marlune {

enum class TicketStatus : int {
    Ok = 0,
    Malformed = 1,
    AlgorithmRefused = 2,
    UnknownKey = 3,
    BadSignature = 4,
    WrongIssuer = 5,
    WrongAudience = 6,
    OtherMachine = 7,
    Expired = 8,
    NotYetValid = 9,
    LifetimeTooLong = 10,
    AlreadyUsed = 11,
};

struct TicketClaims {
    std::string sub;
    std::string jti;
    std::string name;  // at most 80 bytes
    std::string uid;   // at most 64 bytes
    int64_t iat = 0;
    int64_t exp = 0;
};

constexpr const char* kTicketKeyId = "crm-brenvik";
constexpr const char* kTicketAudience = "marlune-host";
constexpr size_t kTicketMaxLength = 4096;

const char* TicketStatusText(int code);
inline const char* TicketStatusText(TicketStatus status) {
    return TicketStatusText(static_cast<int>(status));
}

// The trusted signing key and the expected issuer. Both come from the
// settings section "consoleTicket" (members "publicKey" and "issuer"), whose
// defaults are the values this program was built with; read on every call,
// so that an operator's key takes effect without a restart.
std::vector<JwsKey> CrmTicketKeys();
std::string CrmTicketIssuer();

// Pure: checks in a fixed order and touches no replay cache.
TicketStatus VerifyCrmTicket(std::string_view ticket, std::string_view machineId, int64_t now,
                             const std::vector<JwsKey>& keys, std::string_view issuer,
                             TicketClaims* claims = nullptr);
// As above with the configured issuer.
TicketStatus VerifyCrmTicket(std::string_view ticket, std::string_view machineId, int64_t now,
                             const std::vector<JwsKey>& keys, TicketClaims* claims = nullptr);

// Ids of accepted tickets until 30 s after they expire, at most 10000.
class TicketReplayCache {
  public:
    static constexpr size_t kMaxEntries = 10000;
    // True when the id was new and is now recorded; false for a replay or a
    // full cache.
    static bool Insert(const std::string& jti, int64_t exp, int64_t now);
};

}  // namespace marlune
