#include "platform/ipc/named_mutex.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/ipc/ipc_names.h"

namespace marlune::platform {

namespace {

// Rounds of looking at the name before giving up; each one ends in a lock,
// a verdict, or a replaced file, so only someone who keeps planting files
// under the name uses them all up.
constexpr int kRounds = 8;

// The mutex is an open-file-description write lock over the whole file.
// Unlike flock, it needs the file open for writing, and a holder's file is
// writable by its owner alone: an account that can only read the file can
// neither take the mutex nor pass for its holder.
bool LockForWriting(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// The kind of lock that another open file holds on fd's file: F_UNLCK when
// none, -1 when that cannot be learnt.
int LockHeldOn(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_GETLK, &fl) == 0 ? fl.l_type : -1;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a holder of this file is one of ours. Its owner must be trusted,
// nobody else may write to it (write access is what taking the lock needs),
// and it must not be a second name of some other file, which another
// account could link in to borrow a lock held on it elsewhere.
bool TrustedFile(std::string_view name, const struct stat& st) {
    return S_ISREG(st.st_mode) && (st.st_mode & 022) == 0 && st.st_nlink == 1 &&
           IpcOwnerTrusted(name, st.st_uid);
}

// Opens an existing object file without following a link; read-only when
// the file allows no more, which is still enough to learn who holds it.
// O_NONBLOCK: a pipe in its place must not hold the open forever.
int OpenExisting(const std::string& path, bool* writable) {
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = open(path.c_str(), flags | O_RDWR);
    *writable = fd >= 0;
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
        fd = open(path.c_str(), flags | O_RDONLY);
    }
    return fd;
}

// A name next to path that nobody can guess and take first.
std::string SpareName(const std::string& path, const char* tag) {
    uint64_t r = 0;
    if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
        static std::atomic<uint64_t> counter{0};
        r = (static_cast<uint64_t>(getpid()) << 32) ^ counter++;
    }
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(r));
    return path + "." + tag + "-" + hex;
}

// Makes a new object file that is already locked when it appears under the
// name, so nobody can take a lock on it first; fails with EEXIST when some
// other file got the name meanwhile, EAGAIN when the new file could not be
// locked.
int CreateLocked(const std::string& path, mode_t mode) {
    const std::string fresh = SpareName(path, "new");
    int fd = open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return -1;
    }
    const bool locked = fchmod(fd, mode) == 0 && LockForWriting(fd);
    if (!locked ||
        renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        // Someone who found the spare name and locked it first gets nothing:
        // the file goes, and the next round makes another.
        const int e = locked ? errno : EAGAIN;
        unlink(fresh.c_str());
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Removes the entry under path when it is still the file examined. Linux
// cannot unlink on condition, so the entry is first moved to a name of its
// own and compared there: a file that another host has just put under the
// name in the meantime goes back rather than being deleted from under it
// (only a third host publishing in the instant between the two moves can
// still lose its file that way). False when the entry may not be moved
// (another account's file in a folder that is not ours).
bool RemoveIfSame(const std::string& path, const struct stat& examined) {
    const std::string aside = SpareName(path, "old");
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
        // Already gone, or the spare name taken: the next round looks again.
        return errno == ENOENT || errno == EEXIST;
    }
    struct stat st {};
    if (lstat(aside.c_str(), &st) == 0 && !SameFile(st, examined) &&
        renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    unlink(aside.c_str());
    return true;
}

enum class Found {
    Taken,       // locked: the mutex is ours now
    HeldByOurs,  // another holder of ours has it
    LookAgain,   // it changed while we looked
    NotOurs,     // no holder of ours: to be replaced
    Failed,
};

// What the file open as fd under path (fd -1 when it could not be opened at
// all, st from lstat then) stands for, taking the mutex when it is free.
Found Examine(std::string_view name, const std::string& path, int fd, bool writable,
              const struct stat& st) {
    if (fd < 0 || !TrustedFile(name, st)) {
        return Found::NotOurs;
    }
    if (writable && LockForWriting(fd)) {
        // Its holder may have let go and removed it before we locked.
        struct stat now {};
        return lstat(path.c_str(), &now) == 0 && SameFile(now, st) ? Found::Taken
                                                                   : Found::LookAgain;
    }
    switch (LockHeldOn(fd)) {
        case F_WRLCK:
            return Found::HeldByOurs;
        case F_UNLCK:
            // Let go in between; a file we may only read is of no use.
            return writable ? Found::LookAgain : Found::NotOurs;
        case F_RDLCK:
            // Someone who may only read the file is sitting on it.
            return Found::NotOurs;
        default:
            return Found::Failed;
    }
}

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name, bool* alreadyExists,
                                               mode_t mode) {
    if (alreadyExists) {
        *alreadyExists = false;
    }
    std::string path = IpcObjectPath(name);
    if (path.empty()) {
        return nullptr;
    }
    mode &= 0644;
    for (int round = 0; round < kRounds; ++round) {
        bool writable = false;
        const int fd = OpenExisting(path, &writable);
        if (fd < 0 && errno == ENOENT) {
            const int fresh = CreateLocked(path, mode);
            if (fresh >= 0) {
                return std::unique_ptr<NamedMutex>(new NamedMutex(fresh, path));
            }
            if (errno == EEXIST || errno == EAGAIN) {
                continue;
            }
            return nullptr;
        }
        struct stat st {};
        const bool examined = fd >= 0 ? fstat(fd, &st) == 0 : lstat(path.c_str(), &st) == 0;
        const Found found = examined          ? Examine(name, path, fd, writable, st)
                            : errno == ENOENT ? Found::LookAgain
                                              : Found::Failed;
        if (found == Found::Taken) {
            return std::unique_ptr<NamedMutex>(new NamedMutex(fd, path));
        }
        if (fd >= 0) {
            close(fd);
        }
        if (found == Found::HeldByOurs && alreadyExists) {
            *alreadyExists = true;
        }
        if (found == Found::HeldByOurs || found == Found::Failed) {
            return nullptr;
        }
        // Another account's file, a link or anything else in the place of
        // ours never counts as held: it is replaced, even while its maker
        // holds it, wherever the folder lets us remove it.
        if (found == Found::NotOurs && !RemoveIfSame(path, st)) {
            return nullptr;
        }
    }
    return nullptr;
}

bool NamedMutex::Exists(std::string_view name) {
    std::string path = IpcObjectPath(name);
    if (path.empty()) {
        return false;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    const bool held = fstat(fd, &st) == 0 && TrustedFile(name, st) && LockHeldOn(fd) == F_WRLCK;
    close(fd);
    return held;
}

NamedMutex::NamedMutex(int fd, std::string path)
    : fd_(fd), path_(std::move(path)), creator_(getpid()) {}

NamedMutex::~NamedMutex() {
    // Removed while still held, so that no later holder has to deal with a
    // leftover, which an account that may not write it could not lock.
    struct stat st {};
    if (getpid() == creator_ && fstat(fd_, &st) == 0) {
        RemoveIfSame(path_, st);
    }
    close(fd_);
}

}  // namespace marlune::platform
