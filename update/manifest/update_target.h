#pragma once
// The release line a copy follows and where its manifest is published.

#include <string>

namespace marlune {

struct UpdateTarget {
    std::string product;
    std::string channel;
    std::string platform;
};

bool IsUpdateProduct(const std::string& product);
bool IsUpdateChannel(const std::string& channel);
bool IsUpdatePlatform(const std::string& platform);
bool IsValidUpdateTarget(const UpdateTarget& target);

// "product/channel/platform", the state file's key for a target.
std::string UpdateTargetKey(const UpdateTarget& target);
// A key whose three parts are each in their allowed lists.
bool IsValidUpdateTargetKey(const std::string& key);

// "beta" when the settings' "updateChannel" is exactly "beta", else "stable".
std::string UpdateChannel();
// The platform name of this build: "linux-x64" or "linux-arm64".
std::string HostUpdatePlatform();
UpdateTarget UpdateTargetForHost();
// The settings' "bridge" → "id", or empty.
std::string BridgeDeviceId();

// The manifest base + product/channel/platform.json; empty for a target
// outside the allowed lists.
std::string ManifestUrl(const UpdateTarget& target);

}  // namespace marlune
