#pragma once
// The program's shortcuts: a freedesktop .desktop file "marlune.desktop"
// that starts the installed executable, in the applications folder (the
// start menu of every user) and, when asked, on the setup user's desktop.

#include <optional>
#include <string>

#include "platform/identity/accounts.h"

namespace marlune {

// The .desktop text that starts exe.
std::string DesktopEntryText(const std::string& exe);

// Writes the entry into folder (created when missing), as owner when given. Failures leave no entry
// and are not reported.
void CreateShortcut(const std::string& folder, const std::string& exe,
                    const platform::UserAccount* owner = nullptr);
void DeleteShortcut(const std::string& folder, const platform::UserAccount* owner = nullptr);

// The user whose session runs setup: the one who asked for root through
// pkexec or sudo, else the process's own.
std::optional<platform::UserAccount> SetupUser();

}  // namespace marlune
