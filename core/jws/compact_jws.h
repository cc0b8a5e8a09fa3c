#pragma once
// Verification of compact JWS tokens signed with ES256. Nothing here signs;
// the caller parses and checks the returned payload.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace marlune {

struct JwsKey {
    std::string kid;
    std::string pem;  // a P-256 "PUBLIC KEY" block
};

enum class JwsResult : int {
    Valid = 0,
    Malformed = 1,
    AlgorithmRefused = 2,
    UnknownKey = 3,
    BadSignature = 4,
};

// expectedTyp empty: "typ" absent, null or "JWT"; otherwise "typ" must equal
// it. The payload is written only for a valid token.
JwsResult VerifyCompactJws(std::string_view token, size_t maxLength, std::string_view expectedTyp,
                           const std::vector<JwsKey>& keys, std::string* payload = nullptr);

}  // namespace marlune
