#pragma once
// File steps of the apply helper: moves that reach the disk before they
// count, copies into new files, and setting aside a file that cannot go.

#include <cstdint>
#include <string>

namespace marlune {

// Renames, then flushes the folder. False when the rename failed.
bool MoveWriteThrough(const std::string& from, const std::string& to);
// Copies from offset 0 of the source into a new file (which must not exist),
// in 64 KiB blocks, flushed; on any failure the new file is removed.
bool CopyHandleToNewFile(int source, const std::string& target);
bool CopyFileToNewFile(const std::string& source, const std::string& target);
// Removes the file; when that fails, renames it to its name + "." + tick +
// ".old" so that the name is free.
void RemoveOrSetAside(const std::string& path, uint64_t tick);
// The path lies strictly below the folder. Both are compared as given (the
// caller resolves them first), case and all.
bool IsPathInside(const std::string& path, const std::string& folder);

}  // namespace marlune
