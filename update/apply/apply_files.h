#pragma once
// File steps of the apply helper: moves that reach the disk before they
// count, and setting aside a file that cannot go. (Copies into new files
// are the update folder's, update/staging/update_files.)

#include <cstdint>
#include <string>

namespace marlune {

// Renames, then flushes the folder. False when the rename failed.
bool MoveWriteThrough(const std::string& from, const std::string& to);
// A program file copied into place: its owner may run it, others may read
// and run it.
inline constexpr unsigned kProgramFileMode = 0755;
// Removes the file; when that fails, renames it to its name + "." + tick +
// ".old" so that the name is free.
void RemoveOrSetAside(const std::string& path, uint64_t tick);
// The path lies strictly below the folder. Both are compared as given (the
// caller resolves them first), case and all.
bool IsPathInside(const std::string& path, const std::string& folder);

}  // namespace marlune
