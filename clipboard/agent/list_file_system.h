#pragma once
// One published list as a read-only file system: its items as files and
// folders (inode 1 is the list's root, item i is inode i + 2), each file
// read through a stream of the list's data object. Open files and folders
// hold the data object, so the list stays alive (and mounted) while a copy
// reads from it. All calls come from the agent's event loop; reads are
// answered from the stream apartment.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clipboard/virtual/virtual_data_object.h"
#include "platform/fuse/fuse_mount.h"

namespace marlune {

// The names of the items at a list's root, in list order.
std::vector<std::string> TopLevelNames(const std::vector<VirtualFileItem>& items);

class ListFileSystem : public platform::FuseHandler {
  public:
    explicit ListFileSystem(std::vector<VirtualFileItem> items);

    // The data object that new opens read through (the list's latest).
    void SetObject(const std::shared_ptr<VirtualFileDataObject>& object) { object_ = object; }
    const std::vector<VirtualFileItem>& items() const { return items_; }
    size_t openHandles() const { return handles_.size(); }

    int Lookup(uint64_t parent, const std::string& name, platform::FuseAttributes& out) override;
    int GetAttributes(uint64_t inode, platform::FuseAttributes& out) override;
    int OpenDirectory(uint64_t inode, uint64_t& handle) override;
    int ReadDirectory(uint64_t inode, uint64_t handle,
                      std::vector<platform::FuseDirEntry>& entries) override;
    void ReleaseDirectory(uint64_t handle) override;
    int Open(uint64_t inode, uint64_t& handle) override;
    void Read(uint64_t handle, uint64_t offset, size_t size,
              std::unique_ptr<platform::FuseReadReply> reply) override;
    void Release(uint64_t handle) override;

  private:
    struct Handle {
        std::shared_ptr<VirtualFileDataObject> object;
        std::shared_ptr<StreamHandle> stream;  // files only
    };

    // The item of an inode; -1 for the root, -2 for none.
    int64_t ItemOf(uint64_t inode) const;
    platform::FuseAttributes AttributesOf(uint64_t inode) const;
    int NewHandle(Handle handle, uint64_t& out);

    std::vector<VirtualFileItem> items_;
    std::vector<std::string> names_;                      // per item: its last component
    std::map<uint64_t, std::vector<uint64_t>> children_;  // folder inode -> child inodes
    std::weak_ptr<VirtualFileDataObject> object_;
    std::map<uint64_t, Handle> handles_;
    uint64_t nextHandle_ = 1;
};

}  // namespace marlune
