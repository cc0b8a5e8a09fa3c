#include "core/jws/compact_jws.h"

#include <optional>

#include "core/json/json_value.h"
#include "core/jws/base64.h"
#include "core/jws/es256.h"

namespace marlune {

JwsResult VerifyCompactJws(std::string_view token, size_t maxLength, std::string_view expectedTyp,
                           const std::vector<JwsKey>& keys, std::string* payload) {
    if (token.empty() || token.size() > maxLength) {
        return JwsResult::Malformed;
    }
    const size_t first = token.find('.');
    const size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
        return JwsResult::Malformed;
    }
    const std::string_view headerPart = token.substr(0, first);
    const std::string_view payloadPart = token.substr(first + 1, second - first - 1);
    const std::string_view signaturePart = token.substr(second + 1);
    if (headerPart.empty() || payloadPart.empty() || signaturePart.empty()) {
        return JwsResult::Malformed;
    }
    std::optional<std::string> header = DecodeJwsPart(headerPart);
    std::optional<std::string> body = DecodeJwsPart(payloadPart);
    std::optional<std::string> signature = DecodeJwsPart(signaturePart);
    if (!header || !body || !signature) {
        return JwsResult::Malformed;
    }
    JsonValue h = ParseJson(*header);
    if (!JsonIsObject(h)) {
        return JwsResult::Malformed;
    }
    JsonRef alg = JsonGet(h, "alg");
    JsonRef crit = JsonGet(h, "crit");
    if (!JsonIsString(alg) || JsonAsString(alg, "") != "ES256" ||
        (JsonHasValue(crit) && !JsonIsNull(crit))) {
        return JwsResult::AlgorithmRefused;
    }
    JsonRef typ = JsonGet(h, "typ");
    if (expectedTyp.empty()) {
        if (JsonHasValue(typ) && !JsonIsNull(typ) &&
            !(JsonIsString(typ) && JsonAsString(typ, "") == "JWT")) {
            return JwsResult::Malformed;
        }
    } else if (!JsonIsString(typ) || JsonAsString(typ, "") != expectedTyp) {
        return JwsResult::Malformed;
    }
    JsonRef kid = JsonGet(h, "kid");
    if (!JsonIsString(kid)) {
        return JwsResult::UnknownKey;
    }
    const std::string kidText = JsonAsString(kid, "");
    const JwsKey* key = nullptr;
    for (const JwsKey& k : keys) {
        if (!k.kid.empty() && k.kid == kidText) {
            key = &k;
            break;
        }
    }
    if (!key) {
        return JwsResult::UnknownKey;
    }
    if (!VerifyEs256(token.substr(0, second), *signature, key->pem)) {
        return JwsResult::BadSignature;
    }
    if (payload) {
        *payload = std::move(*body);
    }
    return JwsResult::Valid;
}

}  // namespace marlune
