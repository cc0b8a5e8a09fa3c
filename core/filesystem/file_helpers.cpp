#include "core/filesystem/file_helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/filesystem/file_attributes.h"
#include "core/text/path.h"
#include "platform/folders/known_folders.h"

namespace marlune {

namespace {

bool IsDotOrDotDot(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Removes the entry `name` of the directory dirFd. Directories are opened
// relative to their parent without following links, so an entry replaced by
// a link meanwhile is unlinked, never descended into.
bool DeleteTreeAt(int dirFd, const char* name) {
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT || errno == ENOTDIR;
    }
    if (!S_ISDIR(st.st_mode)) {
        return unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
    }
    // Entries of a folder without write permission for its owner cannot be
    // removed: that is what a read-only folder is here.
    if ((st.st_mode & S_IWUSR) == 0 || (st.st_mode & S_IXUSR) == 0) {
        fchmodat(dirFd, name, st.st_mode | S_IWUSR | S_IXUSR | S_IRUSR, 0);
    }
    bool ok = true;
    int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        DIR* dir = fdopendir(fd);
        if (dir == nullptr) {
            close(fd);
        } else {
            std::vector<std::string> names;
            while (struct dirent* e = readdir(dir)) {
                if (!IsDotOrDotDot(e->d_name)) {
                    names.emplace_back(e->d_name);
                }
            }
            for (const std::string& child : names) {
                ok = DeleteTreeAt(dirfd(dir), child.c_str()) && ok;
            }
            closedir(dir);
        }
    }
    // A folder that could not be listed is still removed when it is empty.
    return unlinkat(dirFd, name, AT_REMOVEDIR) == 0 && ok;
}

std::string Resolve(const std::string& path) {
    char buf[PATH_MAX];
    if (path.empty() || realpath(path.c_str(), buf) == nullptr) {
        return {};
    }
    return PathStripTrailingSeparators(buf);
}

std::string AbsolutePath(const std::string& path) {
    if (IsAbsolutePath(path)) {
        return path;
    }
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        return path;
    }
    return PathJoin(cwd, path);
}

}  // namespace

bool IsRegularFile(const std::string& path) {
    auto a = ReadFileAttributes(path);
    return a && (a->attributes & (kAttributeDirectory | kAttributeDevice)) == 0;
}

bool IsReparsePoint(const std::string& path) {
    auto a = ReadFileAttributes(path);
    return a && (a->attributes & kAttributeReparsePoint) != 0;
}

bool IsEmptyDirectory(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    bool empty = true;
    while (struct dirent* e = readdir(dir)) {
        if (!IsDotOrDotDot(e->d_name)) {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

bool IsDriveRoot(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    const std::string root = PathRoot(path);
    if (root.empty()) {
        return false;
    }
    const std::string normal = PathNormalize(path);
    if (normal.size() != root.size()) {
        return false;
    }
    for (size_t i = 0; i < root.size(); ++i) {
        char a = normal[i];
        char b = root[i];
        if (IsPathSeparator(a) && IsPathSeparator(b)) {
            continue;
        }
        if (std::tolower(static_cast<unsigned char>(a)) !=
            std::tolower(static_cast<unsigned char>(b))) {
            return false;
        }
    }
    return true;
}

bool DeleteFileOrEmptyFolder(const std::string& path) {
    auto a = ReadFileAttributes(path);
    if (!a) {
        return false;
    }
    if ((a->attributes & kAttributeDirectory) != 0) {
        return rmdir(path.c_str()) == 0;
    }
    return unlink(path.c_str()) == 0;
}

bool DeleteTree(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    const std::string entry = PathStripTrailingSeparators(path);
    const std::string parent = PathParent(entry);
    const std::string name = PathFileName(entry);
    if (name.empty() || name == "." || name == ".." || entry == parent) {
        return false;  // a root or a path that names no entry of its own
    }
    const int dirFd =
        parent.empty() ? AT_FDCWD : open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0 && dirFd != AT_FDCWD) {
        return errno == ENOENT || errno == ENOTDIR;
    }
    const bool ok = DeleteTreeAt(dirFd, name.c_str());
    if (dirFd != AT_FDCWD) {
        close(dirFd);
    }
    return ok;
}

std::string TempFolderPath() {
    const std::string t = platform::KnownFolderPath(platform::KnownFolder::Temp);
    return t.empty() ? std::string() : PathStripTrailingSeparators(t);
}

std::string FinalPath(const std::string& path) {
    return Resolve(path);
}

std::string CanonicalPath(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    std::string final = FinalPath(path);
    if (!final.empty()) {
        return final;
    }
    const std::string full = AbsolutePath(path);
    std::string current = PathNormalize(full);
    std::vector<std::string> missing;
    for (;;) {
        final = FinalPath(current);
        if (!final.empty()) {
            for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
                final = PathJoin(final, *it);
            }
            return final;
        }
        const std::string parent = PathParent(current);
        if (parent.empty() || parent == current) {
            return PathNormalize(full);
        }
        missing.push_back(PathFileName(current));
        current = parent;
    }
}

}  // namespace marlune
