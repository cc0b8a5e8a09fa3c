#pragma once
// The file list of virtual clipboard files: the items a technician copied
// in the browser (JSON as posted and as sent to the agent in "Set"), the
// validation both the host and the agent apply, and the file group
// descriptor ("FileGroupDescriptorW") built from it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_value.h"

namespace marlune {

inline constexpr size_t kMaxVirtualItems = 5000;
inline constexpr uint64_t kMaxVirtualTotalBytes = 8589934592ull;  // 8 GiB
// A converted path has fewer UTF-16 units than this (MAX_PATH).
inline constexpr size_t kMaxVirtualPathUnits = 260;
// One FILEDESCRIPTORW.
inline constexpr size_t kFileDescriptorBytes = 592;

struct VirtualFileItem {
    std::string rel;  // UTF-8, "/" separated
    bool dir = false;
    uint64_t size = 0;  // 0 for a directory
    int64_t mtime = 0;  // seconds since 1970-01-01 UTC

    bool operator==(const VirtualFileItem&) const = default;
};

struct FileListCheck {
    int status = 0;  // 0 valid, else 400 or 413
    std::string code;
    std::string message;

    bool ok() const { return status == 0; }
};

// Checks the items against the limits and rules and gives the validated
// items in out (emptied on any error).
FileListCheck ValidateFileList(JsonRef items, uint64_t declaredTotal,
                               std::vector<VirtualFileItem>& out);

// The sum of the file sizes of raw Set items, without the checks (what the
// agent validates a Set against); saturates above 8 GiB.
uint64_t SumOfItemSizes(JsonRef items);

// The items as the "items" array of a Set, members in the order rel, dir,
// size, mtime.
JsonValue FileListToJson(const std::vector<VirtualFileItem>& items);

// The UTF-16 path with "\" separators; false for invalid UTF-8 or 260 units
// or more.
enum class PathConversion { kOk, kBadUtf8, kTooLong };
PathConversion ConvertRelativePath(std::string_view rel, std::u16string& out);

// Seconds since 1970 as a FILETIME (100 ns since 1601), clamped to the
// years 1970 to 9999.
uint64_t UnixToFileTime(int64_t seconds);

// An unsigned 32-bit count and one descriptor per item; empty for no
// items, more than 5,000, or a path that does not convert.
std::string BuildFileGroupDescriptor(const std::vector<VirtualFileItem>& items);

// The upper-case form used to compare paths: a fixed simple mapping (each
// UTF-16 unit to one unit), the same on every machine, covering Latin,
// Greek, Cyrillic, Armenian and the full-width Latin letters.
std::u16string FoldPathCase(std::u16string_view path);

}  // namespace marlune
