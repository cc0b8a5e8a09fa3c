#pragma once
// What every file-browser operation does first with a path it is given:
// check it against the path rules and find the native path behind it.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/fs/fs_error.h"

namespace marlune {

struct FsTarget {
    std::string drivePath;  // normalised, as the browser sees it
    std::string native;
};

// The target of a path from a request; the long bad-path error for text
// the path rules refuse, "not found" for a letter that names no drive.
std::optional<FsTarget> ResolveFsTarget(std::string_view text, FsError& error);
// The target of a normalised drive path built from another one.
std::optional<FsTarget> ResolveFsDrivePath(std::string drivePath, FsError& error);

// Modification time in Unix seconds as the browser shows it: 0 for
// anything before 1970.
int64_t FsUnixSeconds(const struct stat& st);

// Moves from onto to only when nothing is there yet (also on file systems
// that cannot do that atomically); 0 or the errno.
int RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace marlune
