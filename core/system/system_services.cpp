#include "core/system/system_services.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/identity/accounts.h"

namespace marlune {

bool TokenIsLocalSystem() {
    return platform::ProcessIsMachineAccount();
}

bool IsReparsePoint(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    struct stat st {};
    return lstat(std::string(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void EnablePrivilege(std::string_view) {}

bool DeletePath(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    const std::string p(path);
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) {
        return false;
    }
    return (S_ISDIR(st.st_mode) ? rmdir(p.c_str()) : unlink(p.c_str())) == 0;
}

}  // namespace marlune
