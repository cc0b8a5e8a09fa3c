#include "apps/setup/desktop_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "apps/setup/install_places.h"
#include "core/text/file.h"
#include "core/text/path.h"
#include "platform/fd/unique_fd.h"
#include "platform/identity/impersonation.h"

namespace marlune {

namespace {

// An argument of the Exec key: quoted, with the characters the format
// reserves inside quotes escaped; then the key's own string escaping
// doubles every backslash.
std::string ExecArgument(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

// A plain string value: the format's escapes for the characters it names.
std::string StringValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<uid_t> UidFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long uid = std::strtoul(value, &end, 10);
    if (!end || *end != '\0') {
        return std::nullopt;
    }
    return static_cast<uid_t>(uid);
}

}  // namespace

std::string DesktopEntryText(const std::string& exe) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Marlune\n"
           "Comment=Marlune Remote Desktop\n"
           "Exec=" +
           ExecArgument(exe) +
           "\n"
           "Path=" +
           StringValue(PathParent(exe)) +
           "\n"
           "Terminal=false\n"
           "Categories=Network;RemoteAccess;\n";
}

void CreateShortcut(const std::string& folder, const std::string& exe,
                    const platform::UserAccount* owner) {
    // A user's own folder is written as that user: root never follows a
    // link the user put there.
    std::optional<platform::ScopedImpersonation> acting;
    if (owner && owner->uid != geteuid()) {
        acting.emplace(*owner);
        if (!acting->ok()) {
            return;
        }
    }
    if (folder.empty() || !CreateDirectoryTree(folder)) {
        return;
    }
    const std::string path = PathJoin(folder, kDesktopEntryName);
    const std::string temp = path + ".new";
    unlink(temp.c_str());
    const std::string text = DesktopEntryText(exe);
    bool written = false;
    {
        // A desktop launcher must be executable to be trusted there.
        platform::UniqueFd fd(
            open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755));
        if (fd.Get() >= 0) {
            written =
                write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                fchmod(fd.Get(), 0755) == 0;
        }
    }
    if (!written || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
    }
}

void DeleteShortcut(const std::string& folder, const platform::UserAccount* owner) {
    std::optional<platform::ScopedImpersonation> acting;
    if (owner && owner->uid != geteuid()) {
        acting.emplace(*owner);
        if (!acting->ok()) {
            return;
        }
    }
    if (!folder.empty()) {
        unlink(PathJoin(folder, kDesktopEntryName).c_str());
    }
}

std::optional<platform::UserAccount> SetupUser() {
    for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
        if (std::optional<uid_t> uid = UidFromEnvironment(name)) {
            return platform::LookupUser(*uid);
        }
    }
    return platform::ProcessAccount();
}

}  // namespace marlune
