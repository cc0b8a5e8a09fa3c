#pragma once
// Small operations of the account, file and language kind that the host
// core calls and that the service and front-end code share.

#include <string>
#include <string_view>

namespace marlune {

// True when the process runs as the machine account (root).
bool TokenIsLocalSystem();

// True when the path itself (not what it points to) is a symbolic link.
// False for an empty path or one that cannot be examined.
bool IsReparsePoint(std::string_view path);

// Turns on one named privilege of the process. Root already holds every
// capability these names stand for, so there is nothing to switch on here;
// kept so that callers read as they do elsewhere. Failures are silent.
void EnablePrivilege(std::string_view name);

// Removes a file, a link, or an empty folder; false for an empty path, a
// path that cannot be examined, or a failed removal.
bool DeletePath(std::string_view path);

}  // namespace marlune
