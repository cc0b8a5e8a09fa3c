#pragma once
// The contents of one virtual file as a seekable, read-only stream. It has
// no bytes of its own: a read opens a pull at the current position (through
// the list object) and blocks until the host's bytes arrive; a pull that the
// host ends with "timeout" or "feed-aborted" is opened again at the same
// position, at most twice in the stream's life. One call at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "clipboard/virtual/list_object.h"

namespace marlune {

// Seek origins.
inline constexpr uint32_t kStreamSeekSet = 0;
inline constexpr uint32_t kStreamSeekCur = 1;
inline constexpr uint32_t kStreamSeekEnd = 2;
// Stat flags and the kind of object.
inline constexpr uint32_t kStatFlagDefault = 0;
inline constexpr uint32_t kStatFlagNoName = 1;
inline constexpr uint32_t kStorageTypeStream = 2;

struct StreamStat {
    std::optional<std::u16string> name;
    uint32_t type = 0;
    uint64_t size = 0;
    uint64_t modified = 0;  // FILETIME
    uint64_t created = 0;
    uint64_t accessed = 0;
};

// Where CopyTo writes.
class StreamTarget {
  public:
    virtual ~StreamTarget() = default;
    virtual platform::HResult Write(const char* data, uint32_t count, uint32_t* written) = 0;
};

class VirtualFileStream {
  public:
    // How many times one stream opens a pull again after the host timed it
    // out or the feed broke off.
    static constexpr int kMaxRetries = 2;
    // CopyTo's buffer.
    static constexpr uint32_t kCopyBufferBytes = 65536;

    VirtualFileStream(std::shared_ptr<ListObject> list, uint32_t index, uint64_t size,
                      uint64_t fileTime, std::u16string leafName);
    // Closes the pull, then lets go of the list object.
    ~VirtualFileStream();
    VirtualFileStream(const VirtualFileStream&) = delete;
    VirtualFileStream& operator=(const VirtualFileStream&) = delete;

    platform::HResult Read(char* buffer, uint32_t count, uint32_t* bytesRead);
    platform::HResult Write(const char* data, uint32_t count, uint32_t* written);
    platform::HResult Seek(int64_t move, uint32_t origin, uint64_t* newPosition);
    platform::HResult SetSize(uint64_t size);
    platform::HResult CopyTo(StreamTarget* target, uint64_t count, uint64_t* bytesRead,
                             uint64_t* bytesWritten);
    platform::HResult Commit(uint32_t flags);
    platform::HResult Revert();
    platform::HResult LockRegion(uint64_t offset, uint64_t count, uint32_t type);
    platform::HResult UnlockRegion(uint64_t offset, uint64_t count, uint32_t type);
    platform::HResult Stat(StreamStat* record, uint32_t flags);
    platform::HResult Clone(std::shared_ptr<VirtualFileStream>* out);

    uint32_t index() const { return index_; }
    uint64_t size() const { return size_; }

  private:
    void DropPull();

    std::mutex mutex_;
    std::shared_ptr<ListObject> list_;
    const uint32_t index_;
    const uint64_t size_;
    const uint64_t fileTime_;
    const std::u16string leafName_;
    uint64_t position_ = 0;
    int retries_ = 0;
    std::unique_ptr<PullObject> pull_;
};

// A stream as its user holds it: either the stream itself, whose calls run
// on the caller's thread, or its marshalled form in the stream apartment,
// whose calls run on the apartment's thread for it while the caller goes on
// (so that the agent's event loop never waits for a pull).
class StreamHandle {
  public:
    using Call = std::function<void(VirtualFileStream&)>;

    virtual ~StreamHandle() = default;
    // Runs the call with the stream; calls run one at a time, in order.
    // False when the call was not taken (its apartment has stopped).
    virtual bool Run(Call call) = 0;
    virtual bool marshalled() const = 0;
};

// The stream itself.
std::shared_ptr<StreamHandle> DirectStreamHandle(std::shared_ptr<VirtualFileStream> stream);

}  // namespace marlune
