#pragma once
// The rules about the install folder that the setup window and the install
// engine share: the folder proposed by default, which chosen folders are
// accepted (and the message for one that is not), and how an existing
// installation is recognised.
//
// Paths are native POSIX paths and compared as they are; only the known
// names of an installation's files are compared without regard to case.

#include <string>
#include <string_view>

#include "platform/errors/result.h"

namespace marlune {

inline constexpr char kInstallLocationValue[] = "InstallLocation";

// The registered install location, else <Program Files>/Marlune. A
// process running as root reads the machine's value only: a user's own
// value must not steer what root installs into or empties.
std::string DefaultInstallFolder();

// CanonicalPath without trailing separators (the root "/" kept).
std::string CanonicalFolderKey(const std::string& path);

// The folder is the registered install location (machine value; the
// user's too for a process that is not root).
bool IsRegisteredInstallFolder(const std::string& path);

// The folder holds nothing but an installation's known files and folders,
// no link, and at least one entry that marks an installation.
bool LooksLikeInstallFolder(const std::string& path);

// A relative path that stays below the folder it is joined to: not empty,
// not rooted, no drive, no "." or ".." component.
bool IsSafeRelativePath(std::string_view text);

// Equal length and equal after lower-casing every UTF-16 unit.
bool NamesEqualNoCase(std::string_view a, std::string_view b);

// Success when the folder may be installed into; otherwise the message for
// the user.
platform::Result<void> ValidateInstallFolder(const std::string& path);

}  // namespace marlune
