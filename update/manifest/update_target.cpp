#include "update/manifest/update_target.h"

#include <array>
#include <string_view>

#include "core/json/json_value.h"
#include "core/settings/settings_store.h"
#include "update/manifest/release_config.h"

namespace marlune {

namespace {

constexpr std::array<std::string_view, 2> kProducts = {"host", "console"};
constexpr std::array<std::string_view, 2> kChannels = {"stable", "beta"};
// The release lines of the original platforms, plus the two this build runs on.
constexpr std::array<std::string_view, 7> kPlatforms = {
    "windows-x64",  "windows-x86", "windows-arm64", "macos-arm64",
    "macos-x86_64", "linux-x64",   "linux-arm64"};

template <size_t N>
bool InList(const std::array<std::string_view, N>& list, std::string_view value) {
    for (std::string_view v : list) {
        if (v == value)
            return true;
    }
    return false;
}

}  // namespace

bool IsUpdateProduct(const std::string& product) {
    return InList(kProducts, product);
}
bool IsUpdateChannel(const std::string& channel) {
    return InList(kChannels, channel);
}
bool IsUpdatePlatform(const std::string& platform) {
    return InList(kPlatforms, platform);
}

bool IsValidUpdateTarget(const UpdateTarget& target) {
    return IsUpdateProduct(target.product) && IsUpdateChannel(target.channel) &&
           IsUpdatePlatform(target.platform);
}

std::string UpdateTargetKey(const UpdateTarget& target) {
    return target.product + "/" + target.channel + "/" + target.platform;
}

bool IsValidUpdateTargetKey(const std::string& key) {
    const size_t first = key.find('/');
    const size_t second = first == std::string::npos ? first : key.find('/', first + 1);
    if (second == std::string::npos || key.find('/', second + 1) != std::string::npos)
        return false;
    return IsValidUpdateTarget(
        {key.substr(0, first), key.substr(first + 1, second - first - 1), key.substr(second + 1)});
}

std::string UpdateChannel() {
    JsonValue settings = LoadSettings();
    return JsonGetString(settings, "updateChannel", "") == "beta" ? "beta" : "stable";
}

std::string HostUpdatePlatform() {
#if defined(__aarch64__)
    return "linux-arm64";
#else
    return "linux-x64";
#endif
}

UpdateTarget UpdateTargetForHost() {
    return {"host", UpdateChannel(), HostUpdatePlatform()};
}

std::string BridgeDeviceId() {
    JsonValue settings = LoadSettings();
    return JsonGetString(JsonGet(settings, "bridge"), "id", "");
}

std::string ManifestUrl(const UpdateTarget& target) {
    if (!IsValidUpdateTarget(target))
        return {};
    return UpdateEndpoints().manifestBase + target.product + "/" + target.channel + "/" +
           target.platform + ".json";
}

}  // namespace marlune
