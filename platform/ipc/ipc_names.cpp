#include "platform/ipc/ipc_names.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/sessions/session_provider.h"

namespace marlune::platform {

namespace {

std::mutex g_mutex;
std::string g_root;
std::string g_prefix;

struct Scoped {
    bool global = false;
    std::string leaf;
};

Scoped Split(std::string_view name) {
    Scoped s;
    constexpr std::string_view kGlobal = "Global\\";
    constexpr std::string_view kLocal = "Local\\";
    if (name.substr(0, kGlobal.size()) == kGlobal) {
        s.global = true;
        name.remove_prefix(kGlobal.size());
    } else if (name.substr(0, kLocal.size()) == kLocal) {
        name.remove_prefix(kLocal.size());
    }
    for (char c : name) {
        s.leaf.push_back((c == '/' || c == '\\' || c == '\0') ? '_' : c);
    }
    return s;
}

// The folder must be a real folder owned by root or by this process's own
// account: one made by another account could have our objects removed or
// replaced from under us.
// A session's folder may also belong to the session's user, who shares
// that namespace anyway.
bool TrustedDir(const std::string& dir, std::optional<uid_t> alsoTrusted = std::nullopt) {
    struct stat st {};
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           (st.st_uid == 0 || st.st_uid == geteuid() || (alsoTrusted && st.st_uid == *alsoTrusted));
}

bool EnsureDir(const std::string& dir, mode_t mode,
               std::optional<uid_t> alsoTrusted = std::nullopt) {
    if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
        return false;
    }
    if (!TrustedDir(dir, alsoTrusted)) {
        return false;
    }
    struct stat st {};
    // mkdir applies the umask; the owner widens the folder to what it must be.
    if (stat(dir.c_str(), &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777) != mode) {
        chmod(dir.c_str(), mode);
    }
    return true;
}

// The default root: /run/marlune, which only root can make. A process of an
// ordinary account on a machine where no root process made it uses a
// private folder instead; its objects then meet only its own account's.
std::string DefaultRoot() {
    const std::string machine = "/run/marlune";
    if (geteuid() == 0 || TrustedDir(machine)) {
        return machine;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        return std::string(runtime) + "/marlune";
    }
    return "/tmp/marlune-" + std::to_string(geteuid());
}

std::string SessionScope() {
    uint32_t id = CurrentSessionProvider().OwnSessionId();
    return std::to_string(id);
}

std::optional<uid_t> SessionUserUid(uint32_t session) {
    auto user = SessionUser(session);
    return user ? std::optional<uid_t>(user->uid) : std::nullopt;
}

std::optional<uid_t> SessionUserUid() {
    return SessionUserUid(CurrentSessionProvider().OwnSessionId());
}

}  // namespace

std::string IpcObjectPath(std::string_view name) {
    return IpcObjectPath(name, CurrentSessionProvider().OwnSessionId());
}

std::string IpcObjectPath(std::string_view name, uint32_t session) {
    Scoped s = Split(name);
    if (s.leaf.empty()) {
        return {};
    }
    std::string root;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        root = g_root;
    }
    const bool privateRoot = root.empty() && DefaultRoot() != "/run/marlune";
    if (root.empty()) {
        root = DefaultRoot();
    }
    const mode_t mode = privateRoot ? 0700 : 01777;
    if (!EnsureDir(root, mode)) {
        return {};
    }
    if (s.global) {
        return root + "/" + s.leaf;
    }
    std::string dir = root + "/session-" + std::to_string(session);
    if (!EnsureDir(dir, mode, SessionUserUid(session))) {
        return {};
    }
    return dir + "/" + s.leaf;
}

std::string IpcShmName(std::string_view name) {
    Scoped s = Split(name);
    std::string prefix;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        prefix = g_prefix.empty() ? "marlune" : g_prefix;
    }
    return "/" + prefix + (s.global ? "-g-" : "-s" + SessionScope() + "-") + s.leaf;
}

bool IpcOwnerTrusted(std::string_view name, uid_t owner) {
    if (owner == 0 || owner == geteuid()) {
        return true;
    }
    if (Split(name).global) {
        return false;
    }
    auto sessionUser = SessionUserUid();
    return sessionUser && owner == *sessionUser;
}

void SetIpcRoots(const std::string& runtimeRoot, const std::string& shmPrefix) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_root = runtimeRoot;
    g_prefix = shmPrefix;
}

}  // namespace marlune::platform
