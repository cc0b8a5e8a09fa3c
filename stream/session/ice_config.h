#pragma once
// Which STUN and TURN servers the browser may use, and the public address
// the host announces beside its LAN address, from the optional settings
// section "bridgePoc" (read afresh on every call) and the relay client.

#include <string>
#include <string_view>

#include "core/json/json_value.h"

namespace marlune {

// Sets "iceServers" (an array, possibly empty) and "iceTransportPolicy"
// ("relay" or "all") on the object.
void BuildIceConfigJson(JsonRef out);
// The relay's view of this PC's address, else the configured one, when
// either is a public IPv4 address; else empty.
std::string PublicAddressForAnswer();

bool IsPublicIpv4(std::string_view text);
// "turn:", "turns:" and "stun:" URLs only (case-sensitive).
bool IsIceUrlAllowed(std::string_view url);
// Appends the entry with only its allowed URLs (always as an array) and its
// non-empty username and credential; skips an entry with none.
void AppendIceServer(JsonRef array, JsonRef entry);

}  // namespace marlune
