#include "core/sessionuser/user_process.h"

#include <cstdlib>

namespace marlune {

platform::ChildCommand OwnChildCommand(const std::string& exe, std::vector<std::string> args,
                                       const platform::UserAccount* user) {
    platform::ChildCommand command;
    command.program = exe;
    command.args = std::move(args);
    command.user = user;
    const char* display = std::getenv("DISPLAY");
    command.env = {std::string("DISPLAY=") + (display ? display : "")};
    // The display's cookie, when the host reaches the display with one (the
    // session's own file, which its user can read).
    if (const char* cookie = std::getenv("XAUTHORITY")) {
        command.env.push_back(std::string("XAUTHORITY=") + cookie);
    }
    if (user != nullptr) {
        for (std::string& e : platform::AccountEnvironment(*user)) {
            command.env.push_back(std::move(e));
        }
    } else {
        command.env.push_back("PATH=/usr/bin:/bin");
    }
    return command;
}

}  // namespace marlune
