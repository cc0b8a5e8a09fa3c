// Lexical path helpers. Both "/" and "\" are separators on input, and drive
// letters, UNC names and the "\\?\" and "\\.\" prefixes are understood; what
// the helpers write uses the native separator, so that the host's own files
// have native paths. A path that begins with "/" is absolute with the root
// "/".
#pragma once

#include <string>
#include <string_view>

namespace marlune {

inline constexpr char kPathSeparator = '/';

bool IsPathSeparator(char c);
bool IsAsciiLetter(char c);

// True for a path that begins with "/", with two separators, or with a drive
// letter, a colon and a separator.
bool IsAbsolutePath(std::string_view path);

// The leading part that no path operation removes: "X:" (drive-relative),
// "X:/", "//server/share/", "//" (no share), the device and long-path
// prefixes "\\?\" and "\\.\" (with a following "X:\", copied as they stand),
// or "/" for a path with one leading separator; empty for a relative path.
std::string PathRoot(std::string_view path);

// Base and relative part joined with one separator; an empty base gives the
// relative part, an empty relative part the base, an absolute one itself.
std::string PathJoin(std::string_view base, std::string_view relative);

// Lexically normalised path: "." dropped, ".." removing the component before
// it (dropped above the root of a rooted path, kept in a relative one), runs
// of separators folded; "." when nothing is left.
std::string PathNormalize(std::string_view path);

// The path without its last component and the separators before it, never
// shorter than its root.
std::string PathParent(std::string_view path);

// The text after the last separator, or the whole path when it has none.
std::string PathFileName(std::string_view path);

// The path without trailing separators, never shorter than its root.
std::string PathStripTrailingSeparators(std::string_view path);

// A name that the other platform reserves for a device (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, in any case, with any extension and trailing dots or
// spaces); refused on every platform so that files can move between them.
bool IsReservedDeviceName(std::string_view name);

// The path in the long form of the other platform's file calls: "\\?\" and
// "\\.\" paths unchanged, "//server/share" as "\\?\UNC\server\share", "X:/a"
// as "\\?\X:\a" (slashes turned into backslashes in both); anything else,
// native paths included, unchanged.
std::string to_long_path(std::string_view path);

}  // namespace marlune
