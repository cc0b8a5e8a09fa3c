#pragma once
// The file browser's delete: items move to the session user's trash and
// are never deleted for good. An item that no trash can take stays where
// it is and is reported.

#include <cstddef>
#include <string>

#include "core/json/json_value.h"
#include "files/fs/fs_error.h"
#include "files/fs/fs_target.h"
#include "platform/identity/accounts.h"

namespace marlune {

// A request names 1 to this many paths.
inline constexpr size_t kMaxDeletePaths = 10000;

// One item to the trash of user (null: the host's own account); an empty
// text on success, else the message for the technician.
std::string RecycleItem(const FsTarget& item, const platform::UserAccount* user);

// Body {"paths": [...]}: {"ok": true, "failed": [{"path", "error"}]}, the
// entries that failed in request order.
FsReply FsDelete(JsonRef body);

}  // namespace marlune
