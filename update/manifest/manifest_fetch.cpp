#include "update/manifest/manifest_fetch.h"

#include <ctime>

#include "core/download/http_download.h"
#include "core/download/parsed_url.h"
#include "update/manifest/release_config.h"
#include "update/version/program_version.h"

namespace marlune {

namespace {

constexpr const char* kManifestUserAgent = "Marlune-Updater/2.0";
// A JWS of at most 16384 characters plus room for surrounding white space.
constexpr uint64_t kManifestBodyLimit = 16448;
constexpr int kManifestTimeoutMs = 10000;
constexpr int kManifestReceiveTimeoutMs = 15000;
constexpr const char* kNoKeysText =
    "Questa versione non ha le chiavi per verificare gli aggiornamenti";

constexpr const char* kReleaseManifestPath = "/latest.json";
// The release manifest's own limits: a body of at most 2 MiB, which is also
// the longest JWS taken, and 3000 ms to connect and between bytes.
constexpr uint64_t kReleaseManifestBodyLimit = 2u << 20;
constexpr int kReleaseManifestTimeoutMs = 3000;
constexpr int kReleaseManifestReceiveTimeoutMs = 3000;

}  // namespace

std::string TrimJwsText(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

UpdateCheckResult fetch_update_manifest(const UpdateTarget& target,
                                        const UpdateCheckRequest& request) {
    UpdateCheckResult result;
    result.currentVersion = program_version();
    result.target = target;
    const std::vector<JwsKey> keys = BuiltInUpdateKeys();
    if (keys.empty()) {
        result.error = kNoKeysText;
        return result;
    }
    const std::string url = ManifestUrl(target);
    if (url.empty()) {
        result.error = "Canale o piattaforma non validi";
        return result;
    }
    const platform::Result<std::string> body =
        HttpGetToMemory(url, kManifestUserAgent, "Cache-Control: no-cache\r\n", kManifestBodyLimit,
                        kManifestTimeoutMs, kManifestReceiveTimeoutMs);
    if (!body) {
        if (body.error() == "HTTP 404") {
            result.ok = true;
        } else {
            result.error = body.error();
        }
        return result;
    }
    return EvaluateManifest(TrimJwsText(body.value()), target, request,
                            static_cast<int64_t>(time(nullptr)), result.currentVersion, keys,
                            UpdateEndpoints().releaseBase);
}

std::string ReleaseManifestUrl() {
    ParsedUrl base = ParseUrl(UpdateEndpoints().manifestBase);
    if (!base.valid)
        return {};
    base.path = kReleaseManifestPath;
    return UrlText(base);
}

platform::Result<std::string> FetchSignedReleaseManifest(const std::string& userAgent) {
    const std::vector<JwsKey> keys = BuiltInUpdateKeys();
    if (keys.empty())
        return platform::Error{kNoKeysText};
    const platform::Result<std::string> body =
        HttpGetToMemory(ReleaseManifestUrl(), userAgent, "", kReleaseManifestBodyLimit,
                        kReleaseManifestTimeoutMs, kReleaseManifestReceiveTimeoutMs);
    if (!body)
        return platform::Error{body.error()};
    std::string payload;
    if (const int code = VerifyReleaseSignature(TrimJwsText(body.value()),
                                                kReleaseManifestBodyLimit, keys, &payload);
        code != kManifestOk)
        return platform::Error{ManifestRefusalText(code)};
    return payload;
}

}  // namespace marlune
