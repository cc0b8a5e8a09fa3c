#pragma once
// The "bridge" section of the settings: whether the relay client runs, where
// it connects, its enrolment token and visibility flag; the device key that
// identifies this PC to the relay; and the binding of the settings to the
// machine they were made on.

#include <string>
#include <string_view>

#include "platform/errors/result.h"

namespace marlune {

struct BridgeConfig {
    bool enabled = true;
    std::string url;
    std::string enrollToken;
    bool hidden = false;
    // A certificate authority file trusted for the relay beside the
    // system's (a relay with a private certificate); empty: none.
    std::string caFile;
};

// The relay endpoint and the enrolment token this program was built with
// (build settings MARLUNE_RELAY_HOST and MARLUNE_BRIDGE_ENROLL_TOKEN).
std::string DefaultBridgeUrl();
std::string DefaultEnrollToken();

BridgeConfig LoadBridgeConfig();
// Refuses a URL that is not wss:// or ws://; keeps the section's other
// members.
platform::Result<void> SaveBridgeConfig(const BridgeConfig& config);

// The stored device key, or a new one stored first; empty when none could be
// made. The stored key wins over one made at the same time elsewhere.
std::string GetDeviceKey();

// SHA-256 (hex) of the machine id over its UTF-16LE code units; empty when
// it cannot be read.
std::string MachineFingerprint();
// Settings copied from another PC lose the relay identity, get a new Direct
// code and end every login session. Called once at start, before the
// credential store is initialised.
void BindSettingsToMachine();

// Test hooks: the file the machine id is read from (/etc/machine-id), and
// the built-in enrolment token. Empty restores the defaults.
void SetMachineIdPathForTesting(std::string path);
void SetDefaultEnrollTokenForTesting(std::string token);

}  // namespace marlune
