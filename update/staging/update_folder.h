#pragma once
// Whether and where this copy updates itself. An installed copy run by root
// (the service's host) and the service's session copy keep their update
// folder inside the program folder, owned by root and closed to everyone
// else; a copy an ordinary user runs from outside an installation keeps one
// in that user's data folder; every other copy does not update itself.

#include <string>

#include "platform/errors/result.h"

namespace marlune {

enum UpdateFolderMode : int {
    kUpdateFolderNone = 0,
    kUpdateFolderInstalled = 1,
    kUpdateFolderSession = 2,
    kUpdateFolderUser = 3,
};

// "installed", "session", "user"; empty for none.
const char* UpdateFolderModeName(int mode);

struct UpdateFolderSelection {
    std::string folder;  // empty when the copy does not update itself
    int mode = kUpdateFolderNone;
    std::string message;  // why not, for the install refusal
    std::string code;     // why not, for the status ("not-service", "portable", "bad-folder")
};

// What the choice depends on; the real values come from the process.
struct UpdateCopyFacts {
    bool system = false;  // runs as root
    bool installed = false;
    std::string programFolder;
    std::string sessionCopyFolder;
};

// The service's session copy folder comes from the service layer above.
UpdateCopyFacts CurrentCopyFacts(const std::string& sessionCopyFolder);
UpdateFolderSelection SelectUpdateFolder(const UpdateCopyFacts& facts);

// The folder exists, is a real directory owned by root with mode 0700;
// anything else found there is removed first (links are removed, never
// followed).
platform::Result<void> EnsureSecureFolder(const std::string& path);

// <LocalAppData>/Marlune/updates, created when missing; empty when either
// level is not a real directory.
std::string UserUpdatesFolder();

// The folder of the running executable.
std::string ProgramFolder();

// "Uninstall.exe" beside the program, or an install location recorded in
// the machine's or the user's registry that names the program folder.
bool IsInstalledCopy(const std::string& programFolder);
// "InstallLocation" of a key in the machine (machine true) or user hive.
std::string InstallLocationOf(bool machine, const std::string& key);

// Both name the same existing file, or their normalised texts are equal.
// Case counts: Linux file names are case-sensitive.
bool SamePath(const std::string& a, const std::string& b);

}  // namespace marlune
