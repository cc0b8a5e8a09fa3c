#pragma once
// File attributes in the Windows bit layout that the file records of the
// host carry, read from the entry itself (a symbolic link is described, not
// followed). A symbolic link is what the rest of the program calls a
// reparse point; sockets, FIFOs and character or block devices are devices.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace marlune {

inline constexpr uint32_t kAttributeReadOnly = 0x1;
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeDevice = 0x40;
inline constexpr uint32_t kAttributeNormal = 0x80;
inline constexpr uint32_t kAttributeReparsePoint = 0x400;

// 100-ns intervals between 1601-01-01 and 1970-01-01 (UTC).
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

struct FileAttributeData {
    uint32_t attributes = 0;
    uint64_t size = 0;           // 0 for anything but a regular file
    uint64_t lastWriteTime = 0;  // FILETIME: 100-ns units since 1601-01-01 UTC
};

uint32_t AttributesFromStat(const struct stat& st);
uint64_t FileTimeFromTimespec(const struct timespec& ts);
FileAttributeData AttributeDataFromStat(const struct stat& st);

// Attributes of the entry at path; nothing when it cannot be read (errno is
// left as lstat set it).
std::optional<FileAttributeData> ReadFileAttributes(const std::string& path);

// The current system time as a FILETIME.
uint64_t CurrentFileTime();

}  // namespace marlune
