#pragma once
// Fetching and judging the manifest of a release line, and the release
// manifest that every line shares.

#include <string>

#include "platform/errors/result.h"
#include "update/manifest/update_manifest.h"

namespace marlune {

// Downloads the target's manifest and evaluates it against the running
// version, the build's keys and now. A line with no manifest published
// (HTTP 404) is ok without an update.
UpdateCheckResult fetch_update_manifest(const UpdateTarget& target,
                                        const UpdateCheckRequest& request);

// "/latest.json" on the update endpoint: the manifest base's scheme, host
// and port. Empty when the base is no http or https address.
std::string ReleaseManifestUrl();

// The release manifest, sent with the caller's User-Agent: at most 2 MiB,
// 3000 ms to connect and 3000 ms without a received byte. It is signed like
// a line's manifest, and its payload is given only when the signature
// checks out with the build's keys; otherwise the download's error or the
// refusal. What the payload names is the caller's to judge.
platform::Result<std::string> FetchSignedReleaseManifest(const std::string& userAgent);

// Removes leading and trailing blanks, tabs, CR and LF.
std::string TrimJwsText(const std::string& text);

}  // namespace marlune
