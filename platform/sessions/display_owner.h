#pragma once
// Who runs the local X display: the account of the X server process, asked
// of the server's own socket (SO_PEERCRED), so that a display started by a
// user outside any login session still has an owner.

#include <optional>
#include <string>

#include <sys/types.h>

namespace marlune::platform {

// The number of a local display name (":N", ":N.S" or "unix:N"), or -1.
int LocalDisplayNumber(std::string name);

// The uid of the server of a local display (":N", ":N.S" or "unix:N"; the
// DISPLAY variable when empty). Nothing for a remote display or when the
// server cannot be reached.
std::optional<uid_t> LocalDisplayOwnerUid(const std::string& display = "");

// The authority file the server of a local display was started with (its
// "-auth" argument), which a root process uses to connect to it; empty when
// the server names none or cannot be found.
std::string LocalDisplayAuthorityFile(const std::string& display);

}  // namespace marlune::platform
