#include "update/manifest/release_config.h"

#include <array>
#include <mutex>

namespace marlune {

namespace {

struct KeySlot {
    const char* kid;
    const char* pem;
};

// Three slots, so that a key can be added before the oldest is retired.
constexpr std::array<KeySlot, 3> kKeySlots = {{
    {"marlune-2026-a",
     "-----BEGIN PUBLIC KEY-----\n"
     "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEDsk6n8JNoi53O3eK81prxaRqxmjM\n"
     "5X1m78XUA8+089EyIkpZZZo5HZoSiFkROG3IUGcmjGIvhIpAI4FCRIyaiA==\n"
     "-----END PUBLIC KEY-----\n"},
    {"marlune-2026-b",
     "-----BEGIN PUBLIC KEY-----\n"
     "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEQdLqXJB0M89zbJL6ucmNQyk11GBS\n"
     "bHspcFO+ly6rUBXk1J2pHkolnfVaTlzQkhUOHOK8vNZVCRa0+pDyWwBnZw==\n"
     "-----END PUBLIC KEY-----\n"},
    {"", ""},
}};

const ReleaseEndpoints kBuildEndpoints = {
    "https://updates.marlune.app/v2/",
    "https://updates.marlune.app/releases/",
    "https://marlune.app/download",
};

std::mutex g_mutex;
ReleaseEndpoints g_endpoints = kBuildEndpoints;
std::vector<JwsKey> g_testKeys;
bool g_testKeysSet = false;

std::vector<JwsKey> BuildKeys() {
    std::vector<JwsKey> keys;
    for (const KeySlot& slot : kKeySlots) {
        if (slot.kid[0] != '\0' && slot.pem[0] != '\0')
            keys.push_back({slot.kid, slot.pem});
    }
    return keys;
}

}  // namespace

ReleaseEndpoints UpdateEndpoints() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_endpoints;
}

std::vector<JwsKey> BuiltInUpdateKeys() {
    static const std::vector<JwsKey> keys = BuildKeys();
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_testKeysSet ? g_testKeys : keys;
}

void SetUpdateEndpointsForTesting(const ReleaseEndpoints& endpoints) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_endpoints = endpoints.manifestBase.empty() ? kBuildEndpoints : endpoints;
}

void SetUpdateKeysForTesting(const std::vector<JwsKey>& keys) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_testKeys = keys;
    g_testKeysSet = true;
}

void ResetReleaseConfigForTesting() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_endpoints = kBuildEndpoints;
    g_testKeys.clear();
    g_testKeysSet = false;
}

}  // namespace marlune
