#pragma once
// The Direct access configuration (settings section "directNetwork"): a
// second listener, on loopback or on every interface, guarded by a six-digit
// access code.

#include <cstdint>
#include <string>

#include "core/json/json_value.h"
#include "platform/errors/result.h"

namespace marlune {

constexpr uint16_t kDefaultDirectPort = 7444;
// One media port for each viewer the session table holds.
constexpr uint16_t kDirectMediaPortCount = 8;

struct DirectConfig {
    bool enabled = false;
    bool lan = false;
    uint16_t port = kDefaultDirectPort;
    std::string token;
    // The first UDP port of the viewers' media range (setting "mediaPort");
    // 0 puts the range just above the Direct port.
    uint16_t mediaPort = 0;
    // Why a stored "mediaPort" was refused; empty when it is good or absent.
    std::string mediaPortError;
};

// The UDP ports the viewers' media sockets bind and the firewall opens.
struct MediaPortRange {
    uint16_t first = 0;
    uint16_t count = 0;
    // "7445:7452", as firewall rules spell a range.
    std::string Spec() const;
};
MediaPortRange DirectMediaPorts(const DirectConfig& config);

// A PC that never configured Direct has it on, loopback only, port 7444 and
// no code.
DirectConfig LoadDirectConfig();
// Replaces the whole section: enabled, port, token, lan, and mediaPort when
// it is set.
platform::Result<void> SaveDirectConfig(const DirectConfig& config);
// 1024..65535 except 7443 and the loopback API port 17581.
bool IsValidDirectPort(int64_t value);
// A JSON port value Direct accepts: an integer (the whole 64 bits are
// checked, so 4294975296 is no 8000) that IsValidDirectPort accepts. Texts
// and numbers with a fraction are no ports.
bool ParseDirectPort(JsonRef member, uint16_t* port);
// A first media port from 1024 whose range of kDirectMediaPortCount ports
// ends by 65535 and holds neither the Direct port nor 7443 nor 17581; the
// error tells why one is refused.
platform::Result<void> IsValidDirectMediaPort(int64_t first, uint16_t directPort);
// A JSON "mediaPort" value: an integer that IsValidDirectMediaPort accepts.
platform::Result<uint16_t> ParseDirectMediaPort(JsonRef member, uint16_t directPort);
// A new six-digit code, or "Failed to generate random passcode".
platform::Result<std::string> NewDirectToken();

}  // namespace marlune
