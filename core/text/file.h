// File-system queries on native paths.
#pragma once

#include <string_view>

namespace marlune {

// False for an empty path; otherwise true when an entry of that name exists
// (files, directories and links alike; a link is not followed).
bool FileExists(std::string_view path);

// True when the path names a directory (links followed).
bool IsDirectory(std::string_view path);

// True when both paths name the same file or directory; false when either is
// empty or cannot be reached.
bool IsSameFile(std::string_view a, std::string_view b);

// Creates every missing directory of the (normalised) path below its root.
// True when the whole path is a directory afterwards; `created`, when given,
// tells whether this call created at least one directory. A directory that
// appears between the check and the creation (another process) is accepted.
bool CreateDirectoryTree(std::string_view path, bool* created = nullptr);

}  // namespace marlune
