#pragma once
// Where named kernel objects live. A name is "Global\<name>" (machine-wide),
// "Local\<name>" (one login session) or a bare name (treated as Local).
// Mutexes and events are files in a runtime folder:
//   Global  <root>/                      (default root /run/marlune)
//   Local   <root>/session-<session id>/
// Shared memory objects are POSIX shm names:
//   Global  /marlune-g-<name>,  Local  /marlune-s<session id>-<name>
// (tests give every run a prefix of its own so parallel runs never meet).
// The runtime root is created sticky and world-writable like /tmp, so
// every account can create objects but only their owner can remove them;
// each object's own mode says who may open it. Only root can make
// /run/marlune; without it, an ordinary account's process uses a private
// root ($XDG_RUNTIME_DIR/marlune, else /tmp/marlune-<uid>). A folder owned
// by another account (other than a session folder's own user) is refused.

#include <sys/types.h>

#include <cstdint>

#include <string>
#include <string_view>

namespace marlune::platform {

// Path of the file that stands for a named mutex or event; empty when the
// folder cannot be made.
std::string IpcObjectPath(std::string_view name);
// The same for a Local name of the given session rather than the calling
// process's own (a root process serving a session it does not run in).
std::string IpcObjectPath(std::string_view name, uint32_t session);

// The shm_open name of a named shared memory object.
std::string IpcShmName(std::string_view name);

// Whether an existing object of this name that belongs to the account is
// one of ours: root's, this process's own account's, and for a session's
// object its user's. Another account could have made one to pass itself
// off as a host or service of ours.
bool IpcOwnerTrusted(std::string_view name, uid_t owner);

// Replaces the runtime root and the shm name prefix ("marlune" by default).
// Empty values restore the defaults.
void SetIpcRoots(const std::string& runtimeRoot, const std::string& shmPrefix);

}  // namespace marlune::platform
