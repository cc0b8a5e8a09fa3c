#include "platform/folders/known_folders.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace marlune::platform {

namespace {

constexpr size_t kFolderCount = 8;

std::mutex g_mutex;
std::array<std::string, kFolderCount> g_roots;

std::string StripTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    return p;
}

std::string EnvPath(const char* name) {
    const char* v = std::getenv(name);
    // Relative values are invalid by the XDG rules and are ignored.
    return (v && v[0] == '/') ? StripTrailingSlashes(v) : std::string();
}

// Reads XDG_<key>_DIR from the user's user-dirs.dirs ("$HOME/..." or an
// absolute path); empty when absent.
std::string XdgUserDir(const std::string& home, const std::string& configHome, const char* key) {
    std::ifstream in(configHome + "/user-dirs.dirs");
    std::string line;
    const std::string prefix = std::string("XDG_") + key + "_DIR=\"";
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0 || line.back() != '"') {
            continue;
        }
        std::string v = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (v.compare(0, 5, "$HOME") == 0) {
            v = home + v.substr(5);
        }
        if (!v.empty() && v[0] == '/') {
            return StripTrailingSlashes(v);
        }
    }
    return {};
}

}  // namespace

std::string KnownFolderPath(KnownFolder folder, const UserAccount* user) {
    const size_t index = static_cast<size_t>(folder);
    std::string root;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        root = g_roots[index];
    }
    const bool self = !user || user->uid == geteuid();
    if (!root.empty()) {
        if (folder == KnownFolder::ProgramData || folder == KnownFolder::ProgramFiles ||
            folder == KnownFolder::Temp || self) {
            return root;
        }
        return user->name.empty() ? std::string() : root + "/" + user->name;
    }

    switch (folder) {
        case KnownFolder::ProgramData:
            return "/var/lib/marlune";
        case KnownFolder::ProgramFiles:
            return "/opt";
        case KnownFolder::Temp: {
            std::string t = EnvPath("TMPDIR");
            return t.empty() ? "/tmp" : t;
        }
        default:
            break;
    }

    std::string home;
    std::string dataHome;
    std::string configHome;
    if (self) {
        home = EnvPath("HOME");
        if (home.empty()) {
            auto me = ProcessAccount();
            home = me ? StripTrailingSlashes(me->home) : std::string();
        }
        dataHome = EnvPath("XDG_DATA_HOME");
        configHome = EnvPath("XDG_CONFIG_HOME");
    } else {
        home = StripTrailingSlashes(user->home);
    }
    if (home.empty() || home[0] != '/') {
        return {};
    }
    if (dataHome.empty()) {
        dataHome = home + "/.local/share";
    }
    if (configHome.empty()) {
        configHome = home + "/.config";
    }
    switch (folder) {
        case KnownFolder::LocalAppData:
            return dataHome;
        case KnownFolder::Desktop: {
            std::string d = XdgUserDir(home, configHome, "DESKTOP");
            return d.empty() ? home + "/Desktop" : d;
        }
        case KnownFolder::Downloads: {
            std::string d = XdgUserDir(home, configHome, "DOWNLOAD");
            return d.empty() ? home + "/Downloads" : d;
        }
        case KnownFolder::Documents: {
            std::string d = XdgUserDir(home, configHome, "DOCUMENTS");
            return d.empty() ? home + "/Documents" : d;
        }
        case KnownFolder::Profile:
            return home;
        default:
            return {};
    }
}

void SetKnownFolderRoot(KnownFolder folder, const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_roots[static_cast<size_t>(folder)] = path.empty() ? path : StripTrailingSlashes(path);
}

void ResetKnownFolderRoots() {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& r : g_roots) {
        r.clear();
    }
}

}  // namespace marlune::platform
