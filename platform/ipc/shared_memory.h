#pragma once
// A named shared memory object with one live publisher. The publisher
// holds an owner mutex for as long as the object exists, so a second
// publisher fails while the first lives, and a leftover object of a killed
// publisher is replaced rather than blocking the name forever.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace marlune::platform {

class NamedMutex;

class SharedMemoryBlock {
  public:
    // Creates the object with the given size. Only the creator can write;
    // when reader is set, that account (besides root) may read it.
    // Null when another publisher holds the name or creation fails.
    static std::unique_ptr<SharedMemoryBlock> Publish(std::string_view name, size_t size,
                                                      std::optional<uid_t> reader);
    // Reads size bytes of an existing object read-only; false when there is
    // none, it is smaller, or another account than root, this process's own
    // or the session's user made it.
    static bool Read(std::string_view name, size_t size, std::string& out);

    ~SharedMemoryBlock();
    SharedMemoryBlock(const SharedMemoryBlock&) = delete;
    SharedMemoryBlock& operator=(const SharedMemoryBlock&) = delete;

    // Gives read access to another account than the last reader (none: only
    // root and the creator); false when the access could not be changed.
    bool SetReader(std::optional<uid_t> reader);

    // Maps the object writable, copies len bytes at offset 0 and unmaps.
    bool Write(const void* data, size_t len);
    const std::string& shmName() const { return shmName_; }

  private:
    SharedMemoryBlock() = default;
    int fd_ = -1;
    size_t size_ = 0;
    std::optional<uid_t> reader_;
    std::string shmName_;
    std::unique_ptr<NamedMutex> owner_;
};

}  // namespace marlune::platform
