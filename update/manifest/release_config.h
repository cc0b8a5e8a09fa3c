#pragma once
// The release configuration a build carries: where manifests and packages
// are published, the download page named to copies that cannot update
// themselves, and the public keys that sign manifests. Tests point them at
// their own server and key.

#include <string>
#include <vector>

#include "core/jws/compact_jws.h"

namespace marlune {

struct ReleaseEndpoints {
    std::string manifestBase;  // an HTTPS address whose path is "/v2/"
    std::string releaseBase;   // an HTTPS address whose path is "/releases/"
    std::string downloadPage;
};

ReleaseEndpoints UpdateEndpoints();
// The filled slots of the build's key table, read once.
std::vector<JwsKey> BuiltInUpdateKeys();

// Empty values put the build's own back.
void SetUpdateEndpointsForTesting(const ReleaseEndpoints& endpoints);
void SetUpdateKeysForTesting(const std::vector<JwsKey>& keys);
void ResetReleaseConfigForTesting();

}  // namespace marlune
