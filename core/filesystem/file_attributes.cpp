#include "core/filesystem/file_attributes.h"

#include <time.h>

namespace marlune {

uint32_t AttributesFromStat(const struct stat& st) {
    uint32_t a = 0;
    if (S_ISLNK(st.st_mode)) {
        a |= kAttributeReparsePoint;
    } else if (S_ISDIR(st.st_mode)) {
        a |= kAttributeDirectory;
    } else if (!S_ISREG(st.st_mode)) {
        a |= kAttributeDevice;
    }
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 && !S_ISLNK(st.st_mode)) {
        a |= kAttributeReadOnly;
    }
    return a == 0 ? kAttributeNormal : a;
}

uint64_t FileTimeFromTimespec(const struct timespec& ts) {
    if (ts.tv_sec < 0) {
        return kFileTimeUnixEpoch;
    }
    return kFileTimeUnixEpoch + static_cast<uint64_t>(ts.tv_sec) * 10000000ull +
           static_cast<uint64_t>(ts.tv_nsec) / 100;
}

FileAttributeData AttributeDataFromStat(const struct stat& st) {
    FileAttributeData d;
    d.attributes = AttributesFromStat(st);
    d.size = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    d.lastWriteTime = FileTimeFromTimespec(st.st_mtim);
    return d;
}

std::optional<FileAttributeData> ReadFileAttributes(const std::string& path) {
    struct stat st;
    if (path.empty() || lstat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return AttributeDataFromStat(st);
}

uint64_t CurrentFileTime() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return FileTimeFromTimespec(ts);
}

}  // namespace marlune
