#pragma once
// The signed release manifest: a compact JWS (ES256) whose payload names the
// release line, the version, its validity window, the rollout share, the
// release notes and the package file. Every rule by which one is accepted,
// and whether the release it names is offered to this copy.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jws/compact_jws.h"
#include "update/manifest/update_target.h"

namespace marlune {

struct UpdateFile {
    std::string url;
    int64_t size = 0;
    std::string sha256;  // lower case
};

struct UpdateManifest {
    std::string product;
    std::string channel;
    std::string platform;
    int64_t seq = 0;
    int64_t iat = 0;
    int64_t exp = 0;
    std::string version;
    std::string minVersion;
    int rollout = 100;
    std::vector<std::pair<std::string, std::string>> notes;  // document order
    UpdateFile file;
};

struct UpdateOffer {
    std::string version;
    std::string notes;  // in the user's language
    std::string jws;    // as received, without surrounding white space
    UpdateManifest manifest;
};

struct UpdateCheckRequest {
    std::string language;
    bool manual = false;
    std::string skippedVersion;
    int64_t lastSeq = 0;
    std::vector<std::string> badVersions;
    std::string deviceId;
};

struct UpdateCheckResult {
    bool ok = false;
    bool updateAvailable = false;
    std::string currentVersion;
    std::string error;
    int64_t seq = 0;
    UpdateTarget target;
    UpdateOffer offer;
};

enum ManifestRejection : int {
    kManifestOk = 0,
    kManifestMalformed = 1,
    kManifestAlgorithm = 2,
    kManifestUnknownKey = 3,
    kManifestBadSignature = 4,
    kManifestWrongTarget = 5,
    kManifestExpired = 6,
    kManifestNotYetValid = 7,
    kManifestTooLong = 8,
    kManifestOlderSeq = 9,
    kManifestBadVersion = 10,
    kManifestBadUrl = 11,
    kManifestBadFile = 12,
};

// The Italian text of a code ("sconosciuto" for any other).
const char* ManifestRejectionText(int code);
// "Manifest degli aggiornamenti rifiutato: " and the code's text, as users
// see a refusal.
std::string ManifestRefusalText(int code);

// The first rule of every signed release document: a compact JWS of at most
// maxLength characters whose header "typ" is "marlune-update" and whose
// signature one of the keys verifies. kManifestOk, or the code of the JWS
// check (kManifestMalformed .. kManifestBadSignature); the payload is
// written only for kManifestOk.
int VerifyReleaseSignature(std::string_view jws, size_t maxLength, const std::vector<JwsKey>& keys,
                           std::string* payload);

// Fills manifest only when the result is kManifestOk. releaseBase is the
// address every package URL must lie below.
int ValidateUpdateManifest(const std::string& jws, const UpdateTarget& target, int64_t now,
                           int64_t lastSeq, const std::vector<JwsKey>& keys,
                           const std::string& releaseBase, UpdateManifest* manifest);

UpdateCheckResult EvaluateManifest(const std::string& jws, const UpdateTarget& target,
                                   const UpdateCheckRequest& request, int64_t now,
                                   const std::string& currentVersion,
                                   const std::vector<JwsKey>& keys, const std::string& releaseBase);

// The notes in the language, else in "it", else under the smallest key.
std::string PickReleaseNotes(const UpdateManifest& manifest, const std::string& language);

// 0..99 from the device id and the version; 99 without a device id.
int RolloutBucket(const std::string& deviceId, const std::string& version);

}  // namespace marlune
