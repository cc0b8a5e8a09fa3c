#pragma once
// Where published lists are mounted: one FUSE file system per list (and per
// set of items, should a list id come again with other items), in folders
// under "marlune-clipboard" in the user's runtime folder. A list's mounts
// go once its last data object is gone. Used on the agent's event loop.

#include <poll.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clipboard/agent/list_file_system.h"
#include "platform/errors/result.h"
#include "platform/fuse/fuse_mount.h"

namespace marlune {

// The user's runtime folder: XDG_RUNTIME_DIR, else /run/user/<uid>, else a
// folder of our own in the temporary folder; each only when it is a real
// folder of this user that nobody else may write. Empty when none is.
std::string AgentRuntimeFolder();

class ListMounts {
  public:
    // root: the folder that holds the mount folders (made when missing).
    explicit ListMounts(std::string root);
    ~ListMounts();
    ListMounts(const ListMounts&) = delete;
    ListMounts& operator=(const ListMounts&) = delete;

    // The folder that holds the object's items, or why the list cannot be
    // mounted.
    platform::Result<std::string> Ensure(const std::string& list,
                                         const std::shared_ptr<VirtualFileDataObject>& object);
    // Unmounts every mount of the list.
    void Remove(const std::string& list);
    void RemoveAll();
    bool Mounted(const std::string& list) const { return mounts_.count(list) != 0; }

    void AppendPollFds(std::vector<pollfd>& fds) const;
    // Handles a request on the mount that polls on fd.
    void Process(int fd);

  private:
    struct Entry {
        std::string folder;
        std::unique_ptr<ListFileSystem> files;
        std::unique_ptr<platform::FuseMount> mount;
    };
    void Drop(Entry& entry);
    // Leaves a free folder at path: a mount a killed agent left is unmounted.
    bool PrepareFolder(const std::string& path);

    std::string root_;
    std::map<std::string, std::vector<std::unique_ptr<Entry>>> mounts_;
};

}  // namespace marlune
