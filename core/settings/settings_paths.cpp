#include "core/settings/settings_internal.h"
#include "core/settings/settings_store.h"
#include "core/system/system_services.h"
#include "core/text/file.h"
#include "core/text/path.h"
#include "platform/sessions/session_provider.h"

namespace marlune {

using platform::KnownFolder;

namespace settings_internal {

std::mutex& Lock() {
    static std::mutex m;
    return m;
}

std::string& DirectoryOverride() {
    static std::string dir;
    return dir;
}

std::optional<platform::UserAccount> LegacyOwner() {
    if (!TokenIsLocalSystem()) {
        return std::nullopt;
    }
    auto& sessions = platform::CurrentSessionProvider();
    uint32_t id = sessions.OwnSessionId();
    if (id == platform::kNoSession) {
        id = sessions.ActiveConsoleSessionId();
    }
    return platform::SessionUser(id);
}

}  // namespace settings_internal

std::string ProductFolderPath(KnownFolder folder, const std::optional<platform::UserAccount>& user,
                              std::string_view leaf) {
    std::string base = platform::KnownFolderPath(folder, user ? &*user : nullptr);
    if (base.empty()) {
        return {};
    }
    return PathJoin(PathJoin(base, "Marlune"), leaf);
}

std::string ProgramDataPath(std::string_view leaf) {
    return ProductFolderPath(KnownFolder::ProgramData, std::nullopt, leaf);
}

std::string SettingsFilePath(std::string_view leaf) {
    const std::string& dir = settings_internal::DirectoryOverride();
    return dir.empty() ? ProgramDataPath(leaf) : PathJoin(dir, leaf);
}

std::string LegacyUserSettingsPath() {
    if (!TokenIsLocalSystem()) {
        return ProductFolderPath(KnownFolder::LocalAppData, std::nullopt, "settings.json");
    }
    auto owner = settings_internal::LegacyOwner();
    if (!owner) {
        return {};
    }
    return ProductFolderPath(KnownFolder::LocalAppData, owner, "settings.json");
}

}  // namespace marlune
