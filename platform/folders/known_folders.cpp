#include "platform/folders/known_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/identity/impersonation.h"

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

// user-dirs.dirs names a handful of folders in a few hundred bytes; past
// this bound the file is not one a desktop wrote.
constexpr size_t kMaxUserDirsBytes = 64 * 1024;

// The user's user-dirs.dirs as that user may read it: a regular file only,
// the last component not a link, opened without waiting (a FIFO there must
// not hang the caller) and read up to the bound. Empty when any of that
// fails. user is null for the process's own account.
std::string ReadUserDirsFile(const std::string& path, const UserAccount* user) {
    std::optional<ScopedImpersonation> as;
    if (user) {
        as.emplace(*user);
        if (!as->ok()) {
            return {};
        }
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return {};
    }
    std::string text;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) <= kMaxUserDirsBytes) {
        text.resize(kMaxUserDirsBytes + 1);
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        // A file that grew past the bound while it was read is refused too.
        text.resize(got > kMaxUserDirsBytes ? 0 : got);
    }
    close(fd);
    return text;
}

// Reads XDG_<key>_DIR from the user's user-dirs.dirs ("$HOME/..." or an
// absolute path); empty when absent.
std::string XdgUserDir(const std::string& home, const std::string& configHome, const char* key,
                       const UserAccount* user) {
    std::istringstream in(ReadUserDirsFile(configHome + "/user-dirs.dirs", user));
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
    // Another account's files are read with that account's rights.
    const UserAccount* reader = self ? nullptr : user;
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
            std::string d = XdgUserDir(home, configHome, "DESKTOP", reader);
            return d.empty() ? home + "/Desktop" : d;
        }
        case KnownFolder::Downloads: {
            std::string d = XdgUserDir(home, configHome, "DOWNLOAD", reader);
            return d.empty() ? home + "/Downloads" : d;
        }
        case KnownFolder::Documents: {
            std::string d = XdgUserDir(home, configHome, "DOCUMENTS", reader);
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
