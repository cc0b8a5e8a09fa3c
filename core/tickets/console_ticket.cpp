/*
 * Checks a signed console ticket and turns it into claims or a single status. VerifyCrmTicket
 * takes the keys, the machine id and the clock as arguments and keeps no state; CrmTicketKeys and
 * CrmTicketIssuer supply the configured trust values. An Ok does not yet mean first use:
 * TicketReplayCache::Insert, which holds the process-wide list of seen ids, decides that and has
 * to be called after a successful check.
 */
#include "core/tickets/console_ticket.h"

#include <stdint.h>

#include <mutex>
#include <unordered_map>

#include "core/json/json_value.h"
#include "core/settings/settings_store.h"
#include "core/text/text.h"

namespace marlune {

#ifndef MARLUNE_TICKET_PUBLIC_KEY
// Used when the settings give no key. The #ifndef lets a build define its own value.
#define MARLUNE_TICKET_PUBLIC_KEY                                        \
    "-----BEGIN PUBLIC KEY-----\n"                                       \
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE/X595wSLlQ3N4qLd0bftqEBbywVA\n" \
    "zojF2iBCaqAUgHK794x+QbskxIFEhSBdrAZM6oeIEzzvhEw+kTHiYK3+Kw==\n"     \
    "-----END PUBLIC KEY-----\n"
#endif
#ifndef MARLUNE_TICKET_ISSUER
#define MARLUNE_TICKET_ISSUER "crm.brenvik.example"
#endif

namespace {

// Integers only: a number written with a fraction or an exponent is a
// double and does not count, nor does one beyond the signed 64-bit range.
bool IsPlainInteger(JsonRef node) {
    // The kind is tested before the unsigned member is read. 9223372036854775807 still passes,
    // 9223372036854775808 does not.
    return JsonIsInteger(node) && !(node.node()->kind == JsonKind::Uint64 &&
                                    node.node()->scalar.uint64 > static_cast<uint64_t>(INT64_MAX));
}

}  // namespace

// The case numbers must stay in step with TicketStatus. Any other number gets the default text.
const char* TicketStatusText(int code) {
    switch (code) {
        case 0:
            return "ok";
        case 1:
            return "formato non valido";
        case 2:
            return "algoritmo non ammesso";
        case 3:
            return "chiave sconosciuta";
        case 4:
            return "firma non valida";
        case 5:
            return "emittente errato";
        case 6:
            return "destinatario errato";
        case 7:
            return "biglietto per un altro PC";
        case 8:
            return "scaduto";
        case 9:
            return "non ancora valido";
        case 10:
            return "durata eccessiva";
        case 11:
            return "già usato";
        default:
            return "sconosciuto";
    }
}

// Gives exactly one key: a configured PEM replaces the built-in one and goes under the same key
// id. A missing or empty setting selects the built-in key.
std::vector<JwsKey> CrmTicketKeys() {
    JsonValue settings = LoadSettings();
    std::string pem = JsonGetString(JsonGet(settings, "consoleTicket"), "publicKey", "");
    if (pem.empty()) {
        pem = MARLUNE_TICKET_PUBLIC_KEY;
    }
    return {JwsKey{kTicketKeyId, std::move(pem)}};
}

std::string CrmTicketIssuer() {
    JsonValue settings = LoadSettings();
    std::string issuer = JsonGetString(JsonGet(settings, "consoleTicket"), "issuer", "");
    return issuer.empty() ? std::string(MARLUNE_TICKET_ISSUER) : issuer;
}

TicketStatus VerifyCrmTicket(std::string_view ticket, std::string_view machineId, int64_t now,
                             const std::vector<JwsKey>& keys, std::string_view issuer,
                             TicketClaims* claims) {
    // Refused up front, since an empty machine id would match a ticket with an empty sub.
    if (machineId.empty()) {
        return TicketStatus::Malformed;
    }
    std::string payload;
    JwsResult jws = VerifyCompactJws(ticket, kTicketMaxLength, "", keys, &payload);
    if (jws != JwsResult::Valid) {
        // The number is carried over unchanged, so the failure values of JwsResult must equal the
        // TicketStatus values of the same meaning.
        return static_cast<TicketStatus>(static_cast<int>(jws));
    }
    JsonValue body = ParseJson(payload);
    JsonRef sub = JsonGet(body, "sub");
    JsonRef jti = JsonGet(body, "jti");
    JsonRef iat = JsonGet(body, "iat");
    JsonRef exp = JsonGet(body, "exp");
    // The payload is parsed only after the signature has passed. These four claims are mandatory;
    // name and uid may be absent and then become empty.
    if (!JsonIsObject(body) || !JsonIsString(sub) || !JsonIsString(jti) || !IsPlainInteger(iat) ||
        !IsPlainInteger(exp)) {
        return TicketStatus::Malformed;
    }
    JsonRef iss = JsonGet(body, "iss");
    if (!JsonIsString(iss) || JsonAsString(iss, "") != issuer) {
        return TicketStatus::WrongIssuer;
    }
    // Only a single string is accepted; an array of audiences counts as the wrong audience.
    JsonRef aud = JsonGet(body, "aud");
    if (!JsonIsString(aud) || JsonAsString(aud, "") != kTicketAudience) {
        return TicketStatus::WrongAudience;
    }
    const std::string subject = JsonAsString(sub, "");
    if (subject != machineId) {
        return TicketStatus::OtherMachine;
    }
    const std::string id = JsonAsString(jti, "");
    if (id.size() < 8 || id.size() > 64) {
        return TicketStatus::Malformed;
    }
    // Wide arithmetic, so that extreme claim values cannot overflow.
    const __int128 issued = JsonAsInt(iat, 0);
    const __int128 expires = JsonAsInt(exp, 0);
    const __int128 at = now;
    // With iat 1000, exp 1120 passes, while 1121 is too long and 1000 leaves no lifetime at all.
    if (issued >= expires || expires - issued > 120) {
        return TicketStatus::LifetimeTooLong;
    }
    // Both time checks allow 30 seconds of clock difference: iat 1000 and exp 1120 are accepted
    // from 970 to 1150 inclusive.
    if (expires + 30 < at) {
        return TicketStatus::Expired;
    }
    if (at + 30 < issued) {
        return TicketStatus::NotYetValid;
    }
    // Claims are written only on success, so after a failure the caller's struct is unchanged.
    if (claims) {
        claims->sub = subject;
        claims->jti = id;
        claims->name = std::string(Utf8Prefix(JsonGetString(body, "name", ""), 80));
        claims->uid = std::string(Utf8Prefix(JsonGetString(body, "uid", ""), 64));
        claims->iat = static_cast<int64_t>(issued);
        claims->exp = static_cast<int64_t>(expires);
    }
    return TicketStatus::Ok;
}

TicketStatus VerifyCrmTicket(std::string_view ticket, std::string_view machineId, int64_t now,
                             const std::vector<JwsKey>& keys, TicketClaims* claims) {
    return VerifyCrmTicket(ticket, machineId, now, keys, CrmTicketIssuer(), claims);
}

bool TicketReplayCache::Insert(const std::string& jti, int64_t exp, int64_t now) {
    static std::mutex mutex;
    static std::unordered_map<std::string, int64_t> seen;
    // Purge, size check and insertion share one lock, so two threads presenting the same id cannot
    // both get true.
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = seen.begin(); it != seen.end();) {
        // Same limit as the Expired check: with exp 1000 the id is kept at 1030, when the ticket
        // still verifies, and dropped at 1031.
        it = it->second < now - 30 ? seen.erase(it) : std::next(it);
    }
    // A full cache refuses new ids; evicting one that is still valid would let its ticket be used
    // again.
    if (seen.size() >= kMaxEntries) {
        return false;
    }
    return seen.emplace(jti, exp).second;
}

}  // namespace marlune
