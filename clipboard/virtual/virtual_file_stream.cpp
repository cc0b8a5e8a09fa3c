#include "clipboard/virtual/virtual_file_stream.h"

#include <algorithm>

namespace marlune {

namespace {

class DirectHandle : public StreamHandle {
  public:
    explicit DirectHandle(std::shared_ptr<VirtualFileStream> stream) : stream_(std::move(stream)) {}
    bool Run(Call call) override {
        call(*stream_);
        return true;
    }
    bool marshalled() const override { return false; }

  private:
    std::shared_ptr<VirtualFileStream> stream_;
};

}  // namespace

std::shared_ptr<StreamHandle> DirectStreamHandle(std::shared_ptr<VirtualFileStream> stream) {
    return std::make_shared<DirectHandle>(std::move(stream));
}

VirtualFileStream::VirtualFileStream(std::shared_ptr<ListObject> list, uint32_t index,
                                     uint64_t size, uint64_t fileTime, std::u16string leafName)
    : list_(std::move(list)),
      index_(index),
      size_(size),
      fileTime_(fileTime),
      leafName_(std::move(leafName)) {}

VirtualFileStream::~VirtualFileStream() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        DropPull();
    }
    list_.reset();
}

void VirtualFileStream::DropPull() {
    if (pull_) {
        pull_->ClosePull();
        pull_.reset();
    }
}

platform::HResult VirtualFileStream::Read(char* buffer, uint32_t count, uint32_t* bytesRead) {
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    if (buffer == nullptr && count > 0) {
        return platform::kStgEInvalidPointer;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t delivered = 0;
    platform::HResult error = platform::kSOk;
    while (delivered < count && position_ < size_) {
        if (!pull_) {
            std::unique_ptr<PullObject> pull;
            if (platform::Failed(list_->OpenPull(index_, position_, pull)) || !pull) {
                error = platform::kStgEReadFault;
                break;
            }
            pull_ = std::move(pull);
        }
        const uint64_t want = std::min<uint64_t>(count - delivered, size_ - position_);
        const PullRead r = pull_->ReadPull(buffer + delivered, static_cast<size_t>(want));
        if (r.hr == platform::kSOk && r.bytes >= 1 && r.bytes <= want) {
            position_ += r.bytes;
            delivered += static_cast<uint32_t>(r.bytes);
            continue;
        }
        DropPull();
        if (r.hr == kPullRetryable && retries_ < kMaxRetries) {
            ++retries_;
            continue;
        }
        // Also an end of the pull before the item's size.
        error = platform::kStgEReadFault;
        break;
    }
    if (position_ >= size_) {
        DropPull();
    }
    if (bytesRead != nullptr) {
        *bytesRead = delivered;
    }
    if (error != platform::kSOk) {
        return error;
    }
    return delivered < count ? platform::kSFalse : platform::kSOk;
}

platform::HResult VirtualFileStream::Write(const char*, uint32_t, uint32_t* written) {
    if (written != nullptr) {
        *written = 0;
    }
    return platform::kStgEAccessDenied;
}

platform::HResult VirtualFileStream::Seek(int64_t move, uint32_t origin, uint64_t* newPosition) {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t base = 0;
    switch (origin) {
        case kStreamSeekSet:
            base = 0;
            break;
        case kStreamSeekCur:
            base = static_cast<int64_t>(position_);
            break;
        case kStreamSeekEnd:
            base = static_cast<int64_t>(size_);
            break;
        default:
            return platform::kStgEInvalidFunction;
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, move, &target) || target < 0 ||
        static_cast<uint64_t>(target) > size_) {
        return platform::kStgEInvalidFunction;
    }
    if (static_cast<uint64_t>(target) != position_) {
        DropPull();
        position_ = static_cast<uint64_t>(target);
    }
    if (newPosition != nullptr) {
        *newPosition = position_;
    }
    return platform::kSOk;
}

platform::HResult VirtualFileStream::CopyTo(StreamTarget* target, uint64_t count,
                                            uint64_t* bytesRead, uint64_t* bytesWritten) {
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    if (bytesWritten != nullptr) {
        *bytesWritten = 0;
    }
    if (target == nullptr) {
        return platform::kStgEInvalidPointer;
    }
    std::string buffer(kCopyBufferBytes, '\0');
    uint64_t totalRead = 0;
    uint64_t totalWritten = 0;
    platform::HResult error = platform::kSOk;
    while (totalRead < count) {
        const auto want =
            static_cast<uint32_t>(std::min<uint64_t>(count - totalRead, kCopyBufferBytes));
        uint32_t got = 0;
        const platform::HResult r = Read(buffer.data(), want, &got);
        if (platform::Failed(r)) {
            error = r;
            break;
        }
        if (got == 0) {
            break;
        }
        totalRead += got;
        uint32_t written = 0;
        const platform::HResult w = target->Write(buffer.data(), got, &written);
        totalWritten += written;
        if (platform::Failed(w)) {
            error = w;
            break;
        }
        if (written < got) {
            error = platform::kStgEMediumFull;
            break;
        }
        if (got < want) {
            break;
        }
    }
    if (bytesRead != nullptr) {
        *bytesRead = totalRead;
    }
    if (bytesWritten != nullptr) {
        *bytesWritten = totalWritten;
    }
    return error;
}

platform::HResult VirtualFileStream::Stat(StreamStat* record, uint32_t flags) {
    if (record == nullptr) {
        return platform::kStgEInvalidPointer;
    }
    *record = StreamStat{};
    if ((flags & kStatFlagNoName) == 0) {
        record->name = leafName_;
    }
    record->type = kStorageTypeStream;
    record->size = size_;
    record->modified = record->created = record->accessed = fileTime_;
    return platform::kSOk;
}

platform::HResult VirtualFileStream::SetSize(uint64_t) {
    return platform::kENotImpl;
}
platform::HResult VirtualFileStream::Commit(uint32_t) {
    return platform::kENotImpl;
}
platform::HResult VirtualFileStream::Revert() {
    return platform::kENotImpl;
}
platform::HResult VirtualFileStream::LockRegion(uint64_t, uint64_t, uint32_t) {
    return platform::kENotImpl;
}
platform::HResult VirtualFileStream::UnlockRegion(uint64_t, uint64_t, uint32_t) {
    return platform::kENotImpl;
}

platform::HResult VirtualFileStream::Clone(std::shared_ptr<VirtualFileStream>* out) {
    if (out != nullptr) {
        out->reset();
    }
    return platform::kENotImpl;
}

}  // namespace marlune
