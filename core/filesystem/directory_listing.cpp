#include "core/filesystem/directory_listing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace marlune {

DirectoryListing::DirectoryListing(const std::string& path, bool followLink) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        error_ = errno;
        return;
    }
    dir_ = fdopendir(fd);
    if (dir_ == nullptr) {
        error_ = errno;
        close(fd);
    }
}

DirectoryListing::~DirectoryListing() {
    if (dir_ != nullptr) {
        closedir(dir_);
    }
}

struct dirent* DirectoryListing::Next() {
    for (;;) {
        errno = 0;
        struct dirent* e = readdir(dir_);
        if (e == nullptr) {
            error_ = errno;
            return nullptr;
        }
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            return e;
        }
    }
}

}  // namespace marlune
