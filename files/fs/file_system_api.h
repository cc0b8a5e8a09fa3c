#pragma once
// The remote file browser's operations on the helped PC: the roots (the
// user's known folders and the drives), a folder listing, a walk of a
// folder tree for a folder download, creating a folder and renaming an
// item. Each one runs with the session user's rights (FsUserScope) and
// answers the reply the route sends; none keeps state between requests.

#include <cstddef>
#include <string_view>

#include "core/json/json_value.h"
#include "files/fs/fs_error.h"

namespace marlune {

// A listing holds at most this many entries; a walk at most this many
// files and folders together, and enters folders up to this depth.
inline constexpr size_t kMaxListEntries = 10000;
inline constexpr size_t kMaxWalkEntries = 20000;
inline constexpr size_t kMaxWalkDepth = 64;

// {"sep": "\\", "home": path or null, "roots": [...]}.
FsReply FsRoots();
// {"path", "parent", "truncated", "entries": [{"name", "dir", "size", "mtime", "hidden"}]}.
FsReply FsList(std::string_view path);
// {"path", "total", "truncated", "dirs": [...], "files": [{"rel", "size", "mtime"}]}.
FsReply FsWalk(std::string_view path);
// Body {"path", "name"}: a new folder; {"ok": true, "path"}.
FsReply FsMkdir(JsonRef body);
// Body {"path", "name"}: a new name in the same folder; {"ok": true, "path"}.
// An existing item of that name is never replaced.
FsReply FsRename(JsonRef body);

}  // namespace marlune
