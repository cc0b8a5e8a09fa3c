#include "platform/ipc/shared_memory.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/ipc/ipc_names.h"
#include "platform/ipc/named_mutex.h"

namespace marlune::platform {

namespace {

void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Gives one more account read access through a POSIX access ACL (the
// kernel's xattr form: version 2, then tag/perm/id entries). Owner keeps
// read-write; group and others get nothing.
bool GrantReadAcl(int fd, uid_t reader) {
    struct E {
        uint16_t tag, perm;
        uint32_t id;
    };
    const E entries[] = {
        {0x01, 6, 0xFFFFFFFFu},  // owner: read, write
        {0x02, 4, reader},       // named user: read
        {0x04, 0, 0xFFFFFFFFu},  // owning group: nothing
        {0x10, 4, 0xFFFFFFFFu},  // mask: read
        {0x20, 0, 0xFFFFFFFFu},  // others: nothing
    };
    uint8_t buf[4 + sizeof entries / sizeof entries[0] * 8];
    PutLe32(buf, 2);
    uint8_t* p = buf + 4;
    for (const E& e : entries) {
        PutLe16(p, e.tag);
        PutLe16(p + 2, e.perm);
        PutLe32(p + 4, e.id);
        p += 8;
    }
    return fsetxattr(fd, "system.posix_acl_access", buf, sizeof buf, 0) == 0;
}

}  // namespace

std::unique_ptr<SharedMemoryBlock> SharedMemoryBlock::Publish(std::string_view name, size_t size,
                                                              std::optional<uid_t> reader) {
    if (size == 0) {
        return nullptr;
    }
    std::unique_ptr<SharedMemoryBlock> block(new SharedMemoryBlock());
    bool exists = false;
    block->owner_ = NamedMutex::Create(std::string(name) + ".owner", &exists, 0644);
    if (!block->owner_) {
        return nullptr;
    }
    block->shmName_ = IpcShmName(name);
    // Holding the owner mutex, any object of this name is a leftover.
    shm_unlink(block->shmName_.c_str());
    block->fd_ = shm_open(block->shmName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (block->fd_ < 0) {
        return nullptr;
    }
    block->size_ = size;
    if (ftruncate(block->fd_, static_cast<off_t>(size)) != 0) {
        return nullptr;
    }
    if (reader && *reader != geteuid()) {
        // Without ACL support, hand the object to the reader read-only;
        // root keeps full access either way.
        if (!GrantReadAcl(block->fd_, *reader) &&
            (geteuid() != 0 || fchown(block->fd_, *reader, static_cast<gid_t>(-1)) != 0 ||
             fchmod(block->fd_, 0400) != 0)) {
            return nullptr;
        }
    }
    return block;
}

bool SharedMemoryBlock::Read(std::string_view name, size_t size, std::string& out) {
    out.clear();
    int fd = shm_open(IpcShmName(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool ok = false;
    // Any account can make a shm name; only a publisher of ours is believed.
    if (fstat(fd, &st) == 0 && IpcOwnerTrusted(name, st.st_uid) &&
        st.st_size >= static_cast<off_t>(size) && size > 0) {
        void* view = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (view != MAP_FAILED) {
            out.assign(static_cast<const char*>(view), size);
            munmap(view, size);
            ok = true;
        }
    }
    close(fd);
    return ok;
}

SharedMemoryBlock::~SharedMemoryBlock() {
    if (fd_ >= 0) {
        close(fd_);
        shm_unlink(shmName_.c_str());
    }
}

bool SharedMemoryBlock::Write(const void* data, size_t len) {
    if (len > size_ || (len && !data)) {
        return false;
    }
    void* view = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (view == MAP_FAILED) {
        return false;
    }
    std::memcpy(view, data, len);
    munmap(view, size_);
    return true;
}

}  // namespace marlune::platform
