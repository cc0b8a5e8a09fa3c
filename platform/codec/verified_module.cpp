/*
 * Copies a library file into an anonymous memory file, seals it, hashes it and later maps it with
 * the dynamic loader. VerifiedFile::Open does the copying, sealing and hashing and keeps both
 * descriptors open; the caller judges the digest before passing the object to LoadedModule::Load.
 * Load reaches the copy through its descriptor, so the VerifiedFile must still exist during that
 * call.
 */
#include "platform/codec/verified_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace marlune::platform {

namespace {

constexpr size_t kChunk = 65536;
// Far above any codec library; the copy is held in memory.
constexpr uint64_t kMaxModuleBytes = 64ull << 20;

// write may accept only part of the data, so the loop advances by what was taken and retries when
// a signal interrupts it.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::unique_ptr<VerifiedFile> VerifiedFile::Open(const std::string& path) {
    // Only a regular file of bounded size is read: a FIFO would block the
    // open, and a device or a growing file would be copied without end.
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return nullptr;
    struct stat info;
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) > kMaxModuleBytes) {
        close(file);
        return nullptr;
    }
    const int sealed = memfd_create("verified-module", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (sealed < 0) {
        close(file);
        return nullptr;
    }
    std::vector<uint8_t> chunk(kChunk);
    bool ok = true;
    uint64_t copied = 0;
    for (;;) {
        const ssize_t n = read(file, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        // The size from fstat is only a snapshot. Counting the bytes really read keeps the bound
        // when the file grows during the copy.
        copied += static_cast<uint64_t>(n);
        if (copied > kMaxModuleBytes) {
            ok = false;
            break;
        }
        if (!WriteAll(sealed, chunk.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    // Seals go on after the last write, which they would block, and before hashing, so the digest
    // covers content that can no longer change. F_SEAL_SEAL also freezes the set of seals.
    ok = ok &&
         fcntl(sealed, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) == 0;
    std::string digest;
    ok = ok && FileSha256Hex(sealed, &digest);
    if (!ok) {
        close(sealed);
        close(file);
        return nullptr;
    }
    return std::unique_ptr<VerifiedFile>(new VerifiedFile(file, sealed, std::move(digest)));
}

VerifiedFile::~VerifiedFile() {
    close(sealed_);
    close(file_);
}

Result<std::unique_ptr<LoadedModule>> LoadedModule::Load(const VerifiedFile& file) {
    const std::string path = "/proc/self/fd/" + std::to_string(file.SealedDescriptor());
    // RTLD_NOW resolves undefined functions at once, so a missing one fails here and not at a
    // later call. RTLD_LOCAL keeps the module's symbols out of the lookup for other libraries.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = dlerror();
        return Error{text ? text : "dlopen failed"};
    }
    return std::unique_ptr<LoadedModule>(new LoadedModule(handle));
}

// Pointers obtained from Symbol must not be used once the module is destroyed.
LoadedModule::~LoadedModule() {
    dlclose(handle_);
}

void* LoadedModule::Symbol(const char* name) const {
    return dlsym(handle_, name);
}

}  // namespace marlune::platform
