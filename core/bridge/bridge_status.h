#pragma once
// What the relay connection reports while it runs: the status record, the
// relay identity that console tickets are checked against, and the relay's
// clock.

#include <cstdint>
#include <functional>
#include <string>

#include "core/json/json_value.h"

namespace marlune {

struct BridgeStatus {
    bool connected = false;
    std::string server;
    std::string id;
    std::string publicUrl;
    std::string publicIp;
    std::string error;
};

// A copy of the record, and a change made under its mutex (for the relay
// client).
BridgeStatus GetBridgeStatus();
void UpdateBridgeStatus(const std::function<void(BridgeStatus&)>& change);

// True, with both texts, only while connected with a device id and a public
// URL.
bool BridgeTicketIdentity(std::string* id, std::string* publicUrl);
// The relay's clock when it sent one (advanced by the local monotonic
// clock), else the local clock; seconds since 1970.
int64_t RelayNow();
// Ignored unless positive.
void SetRelayServerTime(int64_t unixMs);
// publicIp while connected, else empty.
std::string GetBridgePublicIp();
// connected = false, error = text.
void SetBridgeError(const std::string& text);
// enabled, connected, server, id, url, error, hidden.
void BridgeStatusJson(JsonRef target);

// Forgets the status and the relay clock.
void ResetBridgeStatusForTesting();

}  // namespace marlune
