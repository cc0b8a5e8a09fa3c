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

// Sets the object's POSIX access ACL (the kernel's xattr form: version 2,
// then tag/perm/id entries): the owner keeps read-write, the reader, when
// given, may read, group and others get nothing.
bool SetReadAcl(int fd, std::optional<uid_t> reader) {
    struct E {
        uint16_t tag, perm;
        uint32_t id;
    };
    E entries[5];
    size_t count = 0;
    entries[count++] = {0x01, 6, 0xFFFFFFFFu};  // owner: read, write
    if (reader) {
        entries[count++] = {0x02, 4, *reader};  // named user: read
    }
    entries[count++] = {0x04, 0, 0xFFFFFFFFu};  // owning group: nothing
    if (reader) {
        entries[count++] = {0x10, 4, 0xFFFFFFFFu};  // mask: read
    }
    entries[count++] = {0x20, 0, 0xFFFFFFFFu};  // others: nothing
    uint8_t buf[4 + sizeof entries / sizeof entries[0] * 8];
    PutLe32(buf, 2);
    uint8_t* p = buf + 4;
    for (size_t i = 0; i < count; ++i) {
        PutLe16(p, entries[i].tag);
        PutLe16(p + 2, entries[i].perm);
        PutLe32(p + 4, entries[i].id);
        p += 8;
    }
    return fsetxattr(fd, "system.posix_acl_access", buf, 4 + count * 8, 0) == 0;
}

// Without ACL support, the object goes to the reader read-only; root keeps
// full access either way.
bool GrantReader(int fd, std::optional<uid_t> reader) {
    if (reader && *reader == geteuid()) {
        reader.reset();
    }
    if (SetReadAcl(fd, reader)) {
        return true;
    }
    if (!reader) {
        return fchown(fd, geteuid(), static_cast<gid_t>(-1)) == 0 && fchmod(fd, 0600) == 0;
    }
    return geteuid() == 0 && fchown(fd, *reader, static_cast<gid_t>(-1)) == 0 &&
           fchmod(fd, 0400) == 0;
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
    if (reader && *reader != geteuid() && !GrantReader(block->fd_, reader)) {
        return nullptr;
    }
    block->reader_ = reader;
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

bool SharedMemoryBlock::SetReader(std::optional<uid_t> reader) {
    if (reader == reader_) {
        return true;
    }
    if (!GrantReader(fd_, reader)) {
        return false;
    }
    reader_ = reader;
    return true;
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
