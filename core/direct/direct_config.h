#pragma once
// The Direct access configuration (settings section "directNetwork"): a
// second listener, on loopback or on every interface, guarded by a six-digit
// access code.

#include <cstdint>
#include <string>

#include "core/json/json_value.h"

namespace marlune {

constexpr uint16_t kDefaultDirectPort = 7444;

struct DirectConfig {
    bool enabled = false;
    bool lan = false;
    uint16_t port = kDefaultDirectPort;
    std::string token;
};

// A PC that never configured Direct has it on, loopback only, port 7444 and
// no code.
DirectConfig LoadDirectConfig();
// Replaces the whole section: enabled, port, token, lan.
bool SaveDirectConfig(const DirectConfig& config, std::string* error = nullptr);
// 1024..65535 except 7443 and the loopback API port 17581.
bool IsValidDirectPort(int64_t value);
// A JSON port value Direct accepts: an integer (the whole 64 bits are
// checked, so 4294975296 is no 8000) that IsValidDirectPort accepts. Texts
// and numbers with a fraction are no ports.
bool ParseDirectPort(JsonRef member, uint16_t* port);
// A new six-digit code; empty with "Failed to generate random passcode".
std::string NewDirectToken(std::string* error = nullptr);

}  // namespace marlune
