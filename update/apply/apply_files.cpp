#include "update/apply/apply_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "update/staging/update_files.h"

namespace marlune {

bool MoveWriteThrough(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0)
        return false;
    FlushFolderOf(to);
    return true;
}

void RemoveOrSetAside(const std::string& path, uint64_t tick) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || unlink(path.c_str()) == 0)
        return;
    rename(path.c_str(), (path + "." + std::to_string(tick) + ".old").c_str());
}

bool IsPathInside(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.size() <= folder.size() ||
        path.compare(0, folder.size(), folder) != 0)
        return false;
    return folder.back() == '/' || path[folder.size()] == '/';
}

}  // namespace marlune
