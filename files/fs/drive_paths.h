#pragma once
// The path rules of the remote file browser. The browser names every item
// by an absolute drive path ("C:\Users\x"); network shares, device paths
// and relative paths are refused. Paths and names are UTF-8 here, and the
// limits that are defined in UTF-16 units are counted in those units.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace marlune {

// Inputs longer than this many bytes are refused before any conversion.
inline constexpr size_t kMaxDrivePathInputBytes = 128000;
// A drive path is 3 to 32000 UTF-16 units long; a name at most 255.
inline constexpr size_t kMinDrivePathUnits = 3;
inline constexpr size_t kMaxDrivePathUnits = 32000;
inline constexpr size_t kMaxItemNameUnits = 255;

// The UTF-16 length of strictly valid UTF-8 text; nothing when the text is
// not valid UTF-8 (overlong forms, encoded surrogates and cut-off sequences
// are invalid).
std::optional<size_t> StrictUtf16Length(std::string_view text);

// A name that a drive path can carry as one component: valid UTF-8, not
// "." or "..", and no control character, DEL, separator or one of
// : < > " | ? *. Listings leave out every other name, so that each listed
// name can be addressed again.
bool IsDrivePathComponent(std::string_view name);

// The normalised drive path: an upper-case letter, ":\" and the components
// joined by single backslashes ("C:\" for a drive root). "/" is read as a
// separator and empty components are dropped; "." or ".." components and
// the characters IsDrivePathComponent refuses fail the whole path. Device
// names and trailing dots or blanks are allowed, so that existing items
// with such names stay reachable.
std::optional<std::string> NormalizeDrivePath(std::string_view path);
// NormalizeDrivePath of UTF-8 text that must be strictly valid and at most
// kMaxDrivePathInputBytes long.
std::optional<std::string> ParseDrivePath(std::string_view text);

// One component of a new name: not empty, at most 255 UTF-16 units, not
// ending in a blank or a dot, no character a drive path refuses, and no
// reserved device name.
bool IsValidItemName(std::string_view name);
// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 (whatever follows a first dot, any
// case), CONIN$ and CONOUT$; also any text that is not valid UTF-8.
bool IsReservedName(std::string_view name);

// Helpers on normalised drive paths.
bool IsDriveRootPath(std::string_view path);
// Empty for a drive root; else the text before the last backslash, or the
// root when that is the backslash after the colon.
std::string FsParent(std::string_view path);
// The text after the last backslash.
std::string FsFileName(std::string_view path);
// base + "\" + name, without doubling a trailing backslash.
std::string FsJoin(std::string_view base, std::string_view name);

// The native path of a normalised drive path through the current drive
// table; nothing when its letter names no drive.
std::optional<std::string> DrivePathToNative(std::string_view path);
// The drive path of a native path; nothing when no drive holds it or it
// cannot be written as a drive path.
std::optional<std::string> NativeToDrivePath(std::string_view nativePath);

// Orders names as a file manager does: letters without regard to case, and
// runs of digits by their value ("file2" before "file10").
int CompareNamesLogically(std::string_view a, std::string_view b);

}  // namespace marlune
