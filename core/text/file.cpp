#include "core/text/file.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/text/file_internal.h"
#include "core/text/path.h"

namespace marlune {

bool FileExists(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    struct stat st;
    return lstat(std::string(path).c_str(), &st) == 0;
}

bool IsDirectory(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    struct stat st;
    return stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsSameFile(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) {
        return false;
    }
    struct stat sa;
    struct stat sb;
    if (stat(std::string(a).c_str(), &sa) != 0 || stat(std::string(b).c_str(), &sb) != 0) {
        return false;
    }
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

int MakeDirectory(const char* path) {
    return mkdir(path, 0777);
}

}  // namespace

bool CreateDirectoryTreeWith(std::string_view path, bool* created, MakeDirectoryFunction make) {
    if (created != nullptr) {
        *created = false;
    }
    if (path.empty()) {
        return false;
    }
    const std::string target = PathStripTrailingSeparators(PathNormalize(path));
    if (target.empty()) {
        return false;
    }
    if (IsDirectory(target)) {
        return true;
    }
    const std::size_t root = PathRoot(target).size();
    for (std::size_t i = root; i <= target.size(); ++i) {
        if (i < target.size() && !IsPathSeparator(target[i])) {
            continue;
        }
        const std::string prefix = target.substr(0, i);
        if (prefix.size() <= root || IsDirectory(prefix)) {
            continue;
        }
        if (make(prefix.c_str()) == 0) {
            if (created != nullptr) {
                *created = true;
            }
            continue;
        }
        if (errno != EEXIST || !IsDirectory(prefix)) {
            return false;
        }
    }
    return IsDirectory(target);
}

bool CreateDirectoryTree(std::string_view path, bool* created) {
    return CreateDirectoryTreeWith(path, created, MakeDirectory);
}

}  // namespace marlune
