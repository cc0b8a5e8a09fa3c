#pragma once
// A read-only FUSE file system served from the caller's event loop
// (libfuse3's low-level interface): the caller polls fd() and calls
// Process() when it is readable. Every request is answered at once on that
// thread except reads, which the handler may answer later from any thread.
// Mounted for the calling user through fusermount3, which also unmounts it
// when this process dies.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors/result.h"

namespace marlune::platform {

inline constexpr uint64_t kFuseRootInode = 1;

struct FuseAttributes {
    uint64_t inode = 0;
    bool directory = false;
    uint64_t size = 0;
    int64_t mtime = 0;  // seconds since 1970
};

struct FuseDirEntry {
    std::string name;
    FuseAttributes attributes;
};

// The answer to one read; exactly one of Data or Error, from any thread.
// Dropping it unanswered answers EIO.
class FuseReadReply {
  public:
    virtual ~FuseReadReply() = default;
    virtual void Data(const char* bytes, size_t count) = 0;
    virtual void Error(int error) = 0;
};

// What the file system holds. Results are 0 or an errno value.
class FuseHandler {
  public:
    virtual ~FuseHandler() = default;
    virtual int Lookup(uint64_t parent, const std::string& name, FuseAttributes& out) = 0;
    virtual int GetAttributes(uint64_t inode, FuseAttributes& out) = 0;
    virtual int OpenDirectory(uint64_t inode, uint64_t& handle) = 0;
    // Every entry but "." and "..".
    virtual int ReadDirectory(uint64_t inode, uint64_t handle,
                              std::vector<FuseDirEntry>& entries) = 0;
    virtual void ReleaseDirectory(uint64_t handle) = 0;
    // Only for reading: the layer refuses other access first.
    virtual int Open(uint64_t inode, uint64_t& handle) = 0;
    virtual void Read(uint64_t handle, uint64_t offset, size_t size,
                      std::unique_ptr<FuseReadReply> reply) = 0;
    virtual void Release(uint64_t handle) = 0;
};

class FuseMount {
  public:
    // Mounts on the folder (which must exist).
    static Result<std::unique_ptr<FuseMount>> Mount(const std::string& folder,
                                                    FuseHandler& handler);
    ~FuseMount();  // unmounts
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    int fd() const;
    // Handles one request; false once the file system was unmounted from
    // outside (the session ended).
    bool Process();
    const std::string& folder() const { return folder_; }

  private:
    struct Session;
    FuseMount() = default;
    std::unique_ptr<Session> session_;
    std::string folder_;
};

// Unmounts a mount this user left behind (an agent that was killed); true
// when the folder is no longer a mount point.
bool UnmountStale(const std::string& folder);

}  // namespace marlune::platform
