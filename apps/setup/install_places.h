#pragma once
// Where an installation lives on this system, in one place:
//   Program Files         /opt (the install folder /opt/Marlune)
//   Start-menu shortcut   /usr/share/applications/marlune.desktop
//   machine Path          a symlink /usr/local/bin/marlune
//   desktop shortcut      the setup user's XDG desktop folder
//   uninstall entry, the install location and the Path value
//                         the machine hive of the registry store
// Tests move every place below one temporary root, so an install never
// reaches the machine's real /opt or /usr.

#include <string>

namespace marlune {

// The product's executable inside an install folder, and the names the
// installer gives the places it writes.
inline constexpr char kInstalledExecutableName[] = "marlune";
inline constexpr char kProductFolderName[] = "Marlune";
inline constexpr char kDesktopEntryName[] = "marlune.desktop";

struct InstallPlaces {
    std::string programFiles;  // the parent of the default install folder (the known folder)
    std::string applications;  // freedesktop .desktop files for every user
    std::string binFolder;     // the folder on every user's search path
    // Processes the installer may stop: those whose executable lies below
    // this folder, or, when empty, every process of the product's name.
    std::string processScope;
};

// The places of this system, or those below the root a test set.
InstallPlaces CurrentInstallPlaces();

// Every install place below root ("" restores the system's own).
void SetInstallRoot(const std::string& root);

// The install places and the known folders setup uses (the state root with
// the registry hives, the user's data and desktop, the temporary folder)
// below root: a whole machine moved aside, for tests.
void RedirectSetupPlaces(const std::string& root);

}  // namespace marlune
