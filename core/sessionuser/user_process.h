#pragma once
// The command of a child of our own executable (the clipboard helpers) run
// as the session user, or as ourselves when no user is given: the user's
// own small environment with the display the host reaches.

#include <string>
#include <vector>

#include "platform/identity/user_process.h"

namespace marlune {

// DISPLAY (and XAUTHORITY when the host has one) and PATH; with a user
// also HOME, USER and LOGNAME. The account must outlive the command.
platform::ChildCommand OwnChildCommand(const std::string& exe, std::vector<std::string> args,
                                       const platform::UserAccount* user);

}  // namespace marlune
