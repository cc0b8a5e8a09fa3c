#include "platform/trash/trash.h"

#include <locale.h>
#include <string.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/identity/user_process.h"

namespace marlune::platform {

namespace {

// A move is a rename on one file system; a minute is room for a stale
// network mount to answer.
constexpr uint32_t kTrashTimeoutMs = 60000;
constexpr size_t kMaxMessageBytes = 4096;

// GIO's messages (in the C locale) for an item no trash can take.
constexpr std::array<std::string_view, 5> kNoTrashMessages = {
    "Trashing on system internal mounts is not supported",
    "Unable to find toplevel directory to trash",
    "Unable to find or create trash directory",
    "across filesystem boundaries",
    "Trash not supported",
};

// The errors GIO's message may end in, as strerror words them in the C locale.
constexpr std::array<int, 13> kKnownErrors = {EACCES,       EPERM, ENOENT,  EROFS, ENOSPC,
                                              EDQUOT,       EBUSY, ETXTBSY, EIO,   ENOTDIR,
                                              ENAMETOOLONG, ELOOP, EXDEV};

int ErrorNamedBy(std::string_view message) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    for (int e : kKnownErrors) {
        const std::string_view text = c ? strerror_l(e, c) : "";
        if (!text.empty() && message.size() >= text.size() &&
            message.substr(message.size() - text.size()) == text) {
            return e;
        }
    }
    return 0;
}

std::vector<std::string> ChildEnvironment(const UserAccount* user) {
    std::vector<std::string> env;
    if (user != nullptr) {
        env = AccountEnvironment(*user);
    } else {
        // The process's own account: its own home and data folder.
        for (const char* name : {"HOME", "XDG_DATA_HOME", "USER", "LOGNAME"}) {
            if (const char* value = std::getenv(name)) {
                env.push_back(std::string(name) + "=" + value);
            }
        }
        env.push_back("PATH=/usr/bin:/bin");
    }
    // Messages in the C locale, and the local file system only: no session
    // bus, no virtual file system daemon.
    env.push_back("LC_ALL=C");
    env.push_back("GIO_USE_VFS=local");
    return env;
}

}  // namespace

TrashResult MoveToTrash(const std::string& path, const UserAccount* user) {
    TrashResult result;
    ChildCommand command;
    command.program = FindSystemProgram("gio");
    if (command.program.empty() || path.empty() || path[0] != '/') {
        result.status = command.program.empty() ? TrashStatus::kUnavailable : TrashStatus::kFailed;
        result.error = command.program.empty() ? 0 : EINVAL;
        return result;
    }
    command.args = {"trash", "--", path};
    command.env = ChildEnvironment(user);
    command.user = user;
    const ChildOutcome outcome = RunChild(command, kTrashTimeoutMs, kMaxMessageBytes);
    std::string message = outcome.output;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    result.detail = message;
    if (!outcome.started || (outcome.finished && outcome.exitCode == kChildSetupFailed)) {
        result.status = TrashStatus::kUnavailable;
        return result;
    }
    if (outcome.finished && outcome.exitCode == 0) {
        result.status = TrashStatus::kMoved;
        return result;
    }
    for (std::string_view known : kNoTrashMessages) {
        if (message.find(known) != std::string::npos) {
            result.status = TrashStatus::kNoTrash;
            return result;
        }
    }
    result.status = TrashStatus::kFailed;
    result.error = outcome.finished ? ErrorNamedBy(message) : ETIMEDOUT;
    return result;
}

}  // namespace marlune::platform
