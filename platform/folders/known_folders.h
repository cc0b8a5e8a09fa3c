#pragma once
// Well-known folders of the machine and of a user:
//   ProgramData   /var/lib/marlune
//   LocalAppData  $XDG_DATA_HOME, else ~/.local/share
//   Temp          $TMPDIR, else /tmp
//   Desktop       the XDG user dir DESKTOP, else ~/Desktop
//   Downloads     the XDG user dir DOWNLOAD, else ~/Downloads
//   Documents     the XDG user dir DOCUMENTS, else ~/Documents
//   Profile       the home folder
// Every root can be replaced by the caller (tests point them into a
// temporary folder). With a replaced root, the per-user folders of an
// account other than the process's own are "<root>/<account name>".

#include <string>

#include "platform/identity/accounts.h"

namespace marlune::platform {

// ProgramFiles is /opt, where the installed program has its folder.
enum class KnownFolder {
    ProgramData,
    LocalAppData,
    Temp,
    Desktop,
    Downloads,
    Documents,
    Profile,
    ProgramFiles
};

// The folder's path without a trailing slash, or empty when it cannot be
// resolved. With a user, the per-user folders are those of that account
// (its home from the account database; its environment is not known).
std::string KnownFolderPath(KnownFolder folder, const UserAccount* user = nullptr);

// Replaces (or, with an empty path, restores) the root of one folder.
void SetKnownFolderRoot(KnownFolder folder, const std::string& path);
void ResetKnownFolderRoots();

}  // namespace marlune::platform
