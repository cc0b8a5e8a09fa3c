#include "core/bridge/bridge_status.h"

#include <stdint.h>

#include <mutex>

#include "core/bridge/bridge_config.h"
#include "core/settings/settings_store.h"
#include "platform/clock/host_clock.h"

namespace marlune {

namespace {

std::mutex g_statusMutex;
BridgeStatus g_status;

std::mutex g_clockMutex;
int64_t g_serverTimeMs = 0;
int64_t g_tickAtSync = 0;

}  // namespace

BridgeStatus GetBridgeStatus() {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    return g_status;
}

void UpdateBridgeStatus(const std::function<void(BridgeStatus&)>& change) {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    change(g_status);
}

bool BridgeTicketIdentity(std::string* id, std::string* publicUrl) {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    if (!g_status.connected || g_status.id.empty() || g_status.publicUrl.empty()) {
        return false;
    }
    if (id) {
        *id = g_status.id;
    }
    if (publicUrl) {
        *publicUrl = g_status.publicUrl;
    }
    return true;
}

int64_t RelayNow() {
    {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        if (g_serverTimeMs > 0) {
            // The relay's value is outside input: a time near the end of the
            // 64-bit range stays there instead of wrapping round.
            const int64_t elapsed = platform::host_clock::TickMs() - g_tickAtSync;
            int64_t ms = 0;
            if (__builtin_add_overflow(g_serverTimeMs, elapsed, &ms)) {
                ms = INT64_MAX;
            }
            return ms / 1000;
        }
    }
    return platform::host_clock::UnixMs() / 1000;
}

void SetRelayServerTime(int64_t unixMs) {
    if (unixMs <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_serverTimeMs = unixMs;
    g_tickAtSync = platform::host_clock::TickMs();
}

std::string GetBridgePublicIp() {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    return g_status.connected ? g_status.publicIp : std::string();
}

void SetBridgeError(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    g_status.connected = false;
    g_status.error = text;
}

void BridgeStatusJson(JsonRef target) {
    const BridgeConfig config = LoadBridgeConfig();
    JsonValue settings = LoadSettings();
    JsonRef section = JsonGet(settings, "bridge");
    const BridgeStatus status = GetBridgeStatus();
    JsonSetBool(target, "enabled", config.enabled);
    JsonSetBool(target, "connected", status.connected);
    JsonSetString(target, "server", config.url);
    JsonSetString(target, "id", status.id.empty() ? JsonGetString(section, "id", "") : status.id);
    JsonSetString(
        target, "url",
        status.publicUrl.empty() ? JsonGetString(section, "publicUrl", "") : status.publicUrl);
    JsonSetString(target, "error", config.enabled ? status.error : std::string());
    JsonSetBool(target, "hidden", config.hidden);
}

void ResetBridgeStatusForTesting() {
    {
        std::lock_guard<std::mutex> lock(g_statusMutex);
        g_status = BridgeStatus{};
    }
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_serverTimeMs = 0;
    g_tickAtSync = 0;
}

}  // namespace marlune
