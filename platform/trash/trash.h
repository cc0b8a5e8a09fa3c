#pragma once
// The Recycle Bin as the freedesktop.org trash: an item moves into the
// account's home trash (~/.local/share/Trash) when it lies on the home
// folder's file system, else into the .Trash-<uid> folder at the top of
// its own mount. Nothing is ever deleted for good: where no trash can take
// the item (system mounts, a drive the user cannot write at its top), it
// stays where it is.
//
// The move is GIO's (g_file_trash, through its "gio trash" tool), run in a
// child process as the account, because GIO finds the trash from the
// process's own home folder and user id: a root host acting for the
// session user on one thread cannot lend it those.

#include <string>

#include "platform/identity/accounts.h"

namespace marlune::platform {

enum class TrashStatus {
    kMoved,        // the item is in the trash
    kNoTrash,      // no trash takes this item; it is still in its place
    kUnavailable,  // GIO's tool cannot be run on this machine
    kFailed,       // the move failed; error tells why when it is known
};

struct TrashResult {
    TrashStatus status = TrashStatus::kFailed;
    int error = 0;       // errno of the failure, when GIO's message names one
    std::string detail;  // GIO's message
};

// Moves an absolute native path (a file, a folder with all it holds, or a
// link itself) to the trash of user (null: of this process's account).
TrashResult MoveToTrash(const std::string& path, const UserAccount* user);

}  // namespace marlune::platform
