#pragma once
// Small file and folder helpers shared across the program (installer,
// clipboard temporary folder, update staging, settings writer, downloads).
// Paths are native UTF-8; an empty path means no path and every predicate is
// false for it. Entries are tested themselves: a symbolic link is described,
// never followed. None of these throws or shows a message.

#include <string>

namespace marlune {

// Readable, and neither a directory nor a device.
bool IsRegularFile(const std::string& path);
// Readable, and a symbolic link.
bool IsReparsePoint(const std::string& path);
// A directory (not a link to one) whose listing holds nothing; false when it
// cannot be listed.
bool IsEmptyDirectory(const std::string& path);
// The path is nothing but its root ("/", "C:\", "C:").
bool IsDriveRoot(const std::string& path);
// Removes a directory (only when empty) or any other entry as a file.
bool DeleteFileOrEmptyFolder(const std::string& path);
// Removes the entry and, for a real directory, everything below it. A link
// is removed itself, its target never touched. True when the path is gone
// afterwards (also when it was missing to begin with).
bool DeleteTree(const std::string& path);
// The user's temporary folder without trailing separators; empty on failure.
std::string TempFolderPath();
// The resolved path of an existing entry (links followed, "." and ".."
// removed), without trailing separators; empty when it does not exist.
std::string FinalPath(const std::string& path);
// FinalPath, also for a path that does not exist yet: its deepest existing
// ancestor is resolved and the missing components are appended in order.
std::string CanonicalPath(const std::string& path);

}  // namespace marlune
