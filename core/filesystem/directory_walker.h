#pragma once
// One iterative walk over a folder tree: a visitor sees every entry with its
// full and relative path. The walk keeps an explicit stack of folders still
// to list instead of recursing, and never follows a symbolic link into
// another tree (the link itself is visited).

#include <cstdint>
#include <functional>
#include <string>

#include "core/filesystem/file_attributes.h"

namespace marlune {

struct DirectoryEntry {
    std::string fullPath;      // the walked folder's full path joined with name
    std::string relativePath;  // path below the root, "/"-separated; name for the root's entries
    std::string name;
    uint32_t attributes = 0;     // kAttribute* bits of the entry itself
    uint64_t lastWriteTime = 0;  // FILETIME
    uint64_t size = 0;           // bytes, for regular files
};

inline bool EntryIsDirectory(const DirectoryEntry& e) {
    return (e.attributes & kAttributeDirectory) != 0;
}
inline bool EntryIsPlainFile(const DirectoryEntry& e) {
    return (e.attributes & (kAttributeDirectory | kAttributeDevice | kAttributeReparsePoint)) == 0;
}
inline bool EntryIsReparsePoint(const DirectoryEntry& e) {
    return (e.attributes & kAttributeReparsePoint) != 0;
}

// The visitor returns true to go on, false to stop the walk.
using DirectoryVisitor = std::function<bool(const DirectoryEntry&)>;

// Every entry of a folder is visited before any entry of its sub-folders;
// among sub-folders the one found last is listed first. A root that does
// not exist is an empty tree. False only when a folder could not be listed;
// true when the walk completed or the visitor stopped it.
bool WalkDirectory(const std::string& root, const DirectoryVisitor& visitor);

// The entries of one folder alone, with the same records (relative path =
// name) and the same results.
bool ListDirectory(const std::string& folder, const DirectoryVisitor& visitor);

}  // namespace marlune
