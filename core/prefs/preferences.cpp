#include "core/prefs/preferences.h"

#include <optional>

#include "core/prefs/device_identity.h"
#include "core/settings/settings_store.h"
#include "core/system/system_services.h"
#include "core/text/text.h"
#include "core/text/utf16.h"
#include "platform/registry/registry_store.h"
#include "platform/sessions/session_provider.h"

namespace marlune {

namespace {

// The hive of the session's user. A root host in a user's session acts for
// that user; any other host has only its own account to write to.
platform::RegistryStore SessionUserHive() {
    if (TokenIsLocalSystem()) {
        auto& sessions = platform::CurrentSessionProvider();
        uint32_t id = sessions.OwnSessionId();
        if (id == platform::kNoSession) {
            id = sessions.ActiveConsoleSessionId();
        }
        if (auto user = platform::SessionUser(id)) {
            return platform::RegistryStore::ForUser(&*user);
        }
    }
    return platform::RegistryStore::ForUser(nullptr);
}

}  // namespace

std::string LoginCommand() {
    const std::string exe = own_exe_path();
    return exe.empty() ? exe : "\"" + exe + "\" --tray";
}

std::string SkippedUpdateVersion() {
    JsonValue settings = LoadSettings();
    return JsonGetString(settings, "skippedUpdateVersion", "");
}

std::string ReadLoginItem() {
    std::string data;
    if (SessionUserHive().GetString(kRunKey, kRunValueName, data) != platform::kRegistryOk) {
        return {};
    }
    // The stored size, counted as the registry does (UTF-16 with its
    // terminating zero), must be 1 to 65536 bytes.
    const size_t bytes = (Utf8ToWide(data).size() + 1) * 2;
    if (bytes > 65536) {
        return {};
    }
    return data.substr(0, data.find('\0'));
}

platform::Result<void> WriteLoginItem(const std::string& command) {
    if (SessionUserHive().SetString(kRunKey, kRunValueName, command) != platform::kRegistryOk) {
        return platform::Error{"Failed to save user preference"};
    }
    return {};
}

bool DeleteLoginItem() {
    int r = SessionUserHive().DeleteValue(kRunKey, kRunValueName);
    return r == platform::kRegistryOk || r == platform::kRegistryNotFound;
}

bool LaunchAtLoginEnabled() {
    const std::string command = LoginCommand();
    return !command.empty() && ToLowerAscii(ReadLoginItem()) == ToLowerAscii(command);
}

platform::Result<void> ApplyPreferences(JsonRef preferences) {
    JsonRef launch = JsonGet(preferences, "launchAtLogin");
    if (JsonIsBool(launch)) {
        if (JsonAsBool(launch, false)) {
            const std::string command = LoginCommand();
            if (command.empty()) {
                return platform::Error{"Cannot resolve executable directory"};
            }
            if (platform::Result<void> written = WriteLoginItem(command); !written) {
                return written;
            }
        } else if (!DeleteLoginItem()) {
            return platform::Error{"Could not disable login startup"};
        }
        SessionUserHive().SetDword(kProductKey, kConfiguredLoginItemValue, 1);
    }
    JsonRef skipped = JsonGet(preferences, "skippedUpdateVersion");
    if (!JsonIsString(skipped)) {
        return {};
    }
    const std::string version = JsonAsString(skipped, "");
    return SaveSettings([&version](JsonValue& settings) {
        if (version.empty()) {
            JsonRemove(settings, "skippedUpdateVersion");
        } else {
            JsonSetString(settings, "skippedUpdateVersion", version);
        }
    });
}

}  // namespace marlune
