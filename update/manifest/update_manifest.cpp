#include "update/manifest/update_manifest.h"

#include <algorithm>

#include "core/json/json_value.h"
#include "platform/crypto/crypto.h"
#include "update/manifest/version_text.h"

namespace marlune {

namespace {

constexpr size_t kMaxJwsChars = 16384;
constexpr const char* kManifestTyp = "marlune-update";
constexpr int64_t kMaxSeq = 9007199254740992;       // 2^53, the largest exact JSON integer
constexpr int64_t kMaxUnixSeconds = 1099511627776;  // 2^40
constexpr int64_t kMaxValiditySeconds = 180 * 86400;
constexpr int64_t kClockToleranceSeconds = 86400;
constexpr size_t kMaxNotes = 10;
constexpr size_t kMinNotesKey = 2;
constexpr size_t kMaxNotesKey = 8;
constexpr size_t kMaxNotesBytes = 4000;
constexpr size_t kMaxUrlRemainder = 240;
constexpr int64_t kMaxPackageBytes = 64ll << 20;
constexpr size_t kSha256HexChars = 64;
constexpr int kFullRollout = 100;
constexpr int kBuckets = 100;

bool IntegerIn(JsonRef value, int64_t low, int64_t high, int64_t* out) {
    if (!JsonIsInteger(value) || value.node()->kind != JsonKind::Int64)
        return false;
    const int64_t v = value.node()->scalar.int64;
    if (v < low || v > high)
        return false;
    *out = v;
    return true;
}

bool IsNotesKey(std::string_view key) {
    if (key.size() < kMinNotesKey || key.size() > kMaxNotesKey)
        return false;
    return std::all_of(key.begin(), key.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsUrlChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '/' || c == '_';
}

bool IsAllowedPackageUrl(JsonRef url, const std::string& releaseBase) {
    if (!JsonIsString(url) || releaseBase.empty())
        return false;
    const std::string& text = url.node()->string;
    if (text.size() <= releaseBase.size() || text.compare(0, releaseBase.size(), releaseBase) != 0)
        return false;
    const std::string_view rest = std::string_view(text).substr(releaseBase.size());
    return rest.size() <= kMaxUrlRemainder && rest.front() != '/' && rest.back() != '/' &&
           rest.find("..") == std::string_view::npos && rest.find("//") == std::string_view::npos &&
           std::all_of(rest.begin(), rest.end(), IsUrlChar);
}

int ReadNotes(JsonRef notes, UpdateManifest* m) {
    if (!JsonHasValue(notes) || JsonIsNull(notes))
        return kManifestOk;
    if (!JsonIsObject(notes) || JsonElementCount(notes) > kMaxNotes)
        return kManifestMalformed;
    for (size_t i = 0; i < JsonElementCount(notes); ++i) {
        const std::string_view key = JsonMemberKeyAt(notes, i);
        JsonRef value = JsonMemberValueAt(notes, i);
        if (!IsNotesKey(key) || !JsonIsString(value) ||
            value.node()->string.size() > kMaxNotesBytes)
            return kManifestMalformed;
        m->notes.emplace_back(std::string(key), value.node()->string);
    }
    return kManifestOk;
}

int ReadFile(JsonRef file, const std::string& releaseBase, UpdateManifest* m) {
    JsonRef url = JsonGet(file, "url");
    if (!IsAllowedPackageUrl(url, releaseBase))
        return kManifestBadUrl;
    m->file.url = url.node()->string;
    JsonRef sha = JsonGet(file, "sha256");
    if (!IntegerIn(JsonGet(file, "size"), 1, kMaxPackageBytes, &m->file.size) ||
        !JsonIsString(sha) || sha.node()->string.size() != kSha256HexChars ||
        !std::all_of(sha.node()->string.begin(), sha.node()->string.end(), IsHex))
        return kManifestBadFile;
    m->file.sha256 = sha.node()->string;
    std::transform(m->file.sha256.begin(), m->file.sha256.end(), m->file.sha256.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c); });
    return kManifestOk;
}

// Rules on the claims after the signature: the line, the counters and the
// validity window, then the version and the optional claims.
int ReadClaims(JsonRef p, const UpdateTarget& target, int64_t now, int64_t lastSeq,
               const std::string& releaseBase, UpdateManifest* m) {
    if (!JsonIsObject(p) || !JsonIsString(JsonGet(p, "product")) ||
        !JsonIsString(JsonGet(p, "channel")) || !JsonIsString(JsonGet(p, "platform")) ||
        !JsonIsString(JsonGet(p, "version")) || !JsonIsObject(JsonGet(p, "file")))
        return kManifestMalformed;
    m->product = JsonGetString(p, "product", "");
    m->channel = JsonGetString(p, "channel", "");
    m->platform = JsonGetString(p, "platform", "");
    if (!IsValidUpdateTarget(target) || m->product != target.product ||
        m->channel != target.channel || m->platform != target.platform)
        return kManifestWrongTarget;
    if (!IntegerIn(JsonGet(p, "seq"), 1, kMaxSeq, &m->seq) ||
        !IntegerIn(JsonGet(p, "iat"), 0, kMaxUnixSeconds, &m->iat) ||
        !IntegerIn(JsonGet(p, "exp"), 0, kMaxUnixSeconds, &m->exp))
        return kManifestMalformed;
    if (m->seq < lastSeq)
        return kManifestOlderSeq;
    if (m->iat >= m->exp || m->exp - m->iat > kMaxValiditySeconds)
        return kManifestTooLong;
    if (m->exp + kClockToleranceSeconds < now)
        return kManifestExpired;
    if (m->iat > now + kClockToleranceSeconds)
        return kManifestNotYetValid;
    m->version = JsonGetString(p, "version", "");
    if (!IsValidVersionText(m->version))
        return kManifestBadVersion;
    JsonRef minVersion = JsonGet(p, "minVersion");
    if (JsonHasValue(minVersion) && !JsonIsNull(minVersion)) {
        if (!JsonIsString(minVersion) || !IsValidVersionText(minVersion.node()->string))
            return kManifestBadVersion;
        m->minVersion = minVersion.node()->string;
    }
    JsonRef rollout = JsonGet(p, "rollout");
    if (JsonHasValue(rollout) && !JsonIsNull(rollout)) {
        int64_t value = 0;
        if (!IntegerIn(rollout, 0, kFullRollout, &value))
            return kManifestMalformed;
        m->rollout = static_cast<int>(value);
    }
    if (const int notes = ReadNotes(JsonGet(p, "notes"), m); notes != kManifestOk)
        return notes;
    return ReadFile(JsonGet(p, "file"), releaseBase, m);
}

bool Contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

const char* ManifestRejectionText(int code) {
    switch (code) {
        case kManifestOk:
            return "ok";
        case kManifestMalformed:
            return "formato non valido";
        case kManifestAlgorithm:
            return "algoritmo non ammesso";
        case kManifestUnknownKey:
            return "chiave sconosciuta";
        case kManifestBadSignature:
            return "firma non valida";
        case kManifestWrongTarget:
            return "manifest per un altro prodotto, canale o sistema";
        case kManifestExpired:
            return "scaduto";
        case kManifestNotYetValid:
            return "non ancora valido";
        case kManifestTooLong:
            return "durata eccessiva";
        case kManifestOlderSeq:
            return "più vecchio dell'ultimo ricevuto";
        case kManifestBadVersion:
            return "versione non valida";
        case kManifestBadUrl:
            return "indirizzo di download non ammesso";
        case kManifestBadFile:
            return "dimensione o SHA-256 non validi";
        default:
            return "sconosciuto";
    }
}

std::string ManifestRefusalText(int code) {
    return std::string("Manifest degli aggiornamenti rifiutato: ") + ManifestRejectionText(code);
}

int VerifyReleaseSignature(std::string_view jws, size_t maxLength, const std::vector<JwsKey>& keys,
                           std::string* payload) {
    static_assert(static_cast<int>(JwsResult::Malformed) == kManifestMalformed &&
                  static_cast<int>(JwsResult::AlgorithmRefused) == kManifestAlgorithm &&
                  static_cast<int>(JwsResult::UnknownKey) == kManifestUnknownKey &&
                  static_cast<int>(JwsResult::BadSignature) == kManifestBadSignature);
    return static_cast<int>(VerifyCompactJws(jws, maxLength, kManifestTyp, keys, payload));
}

int ValidateUpdateManifest(const std::string& jws, const UpdateTarget& target, int64_t now,
                           int64_t lastSeq, const std::vector<JwsKey>& keys,
                           const std::string& releaseBase, UpdateManifest* manifest) {
    std::string payload;
    if (const int verified = VerifyReleaseSignature(jws, kMaxJwsChars, keys, &payload);
        verified != kManifestOk)
        return verified;
    JsonValue parsed = ParseJson(payload);
    UpdateManifest m;
    const int code = ReadClaims(parsed, target, now, lastSeq, releaseBase, &m);
    if (code == kManifestOk && manifest)
        *manifest = std::move(m);
    return code;
}

UpdateCheckResult EvaluateManifest(const std::string& jws, const UpdateTarget& target,
                                   const UpdateCheckRequest& request, int64_t now,
                                   const std::string& currentVersion,
                                   const std::vector<JwsKey>& keys,
                                   const std::string& releaseBase) {
    UpdateCheckResult result;
    result.currentVersion = currentVersion;
    result.target = target;
    UpdateManifest m;
    const int code =
        ValidateUpdateManifest(jws, target, now, request.lastSeq, keys, releaseBase, &m);
    if (code != kManifestOk) {
        result.error = ManifestRefusalText(code);
        return result;
    }
    result.seq = m.seq;
    result.ok = true;
    result.updateAvailable =
        IsNewerVersion(m.version, currentVersion) && !Contains(request.badVersions, m.version) &&
        (request.manual || request.skippedVersion.empty() || m.version != request.skippedVersion) &&
        RolloutBucket(request.deviceId, m.version) < m.rollout;
    if (result.updateAvailable) {
        result.offer.version = m.version;
        result.offer.notes = PickReleaseNotes(m, request.language);
        result.offer.jws = jws;
        result.offer.manifest = std::move(m);
    }
    return result;
}

std::string PickReleaseNotes(const UpdateManifest& manifest, const std::string& language) {
    const std::pair<std::string, std::string>* italian = nullptr;
    const std::pair<std::string, std::string>* smallest = nullptr;
    for (const auto& entry : manifest.notes) {
        if (entry.first == language)
            return entry.second;
        if (entry.first == "it" && !italian)
            italian = &entry;
        if (!smallest || entry.first < smallest->first)
            smallest = &entry;
    }
    if (italian)
        return italian->second;
    return smallest ? smallest->second : std::string();
}

int RolloutBucket(const std::string& deviceId, const std::string& version) {
    constexpr int kNoBucket = kBuckets - 1;
    if (deviceId.empty())
        return kNoBucket;
    const std::string text = deviceId + "|" + version;
    uint8_t digest[platform::kSha256Size];
    if (!platform::Sha256(text.data(), text.size(), digest))
        return kNoBucket;
    const uint32_t head = (uint32_t{digest[0]} << 24) | (uint32_t{digest[1]} << 16) |
                          (uint32_t{digest[2]} << 8) | uint32_t{digest[3]};
    return static_cast<int>(head % kBuckets);
}

}  // namespace marlune
