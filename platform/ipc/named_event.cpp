#include "platform/ipc/named_event.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/clock/host_clock.h"
#include "platform/ipc/ipc_names.h"

namespace marlune::platform {

namespace {

constexpr char kManual = 'M';
constexpr char kAuto = 'A';

class FileLock {
  public:
    explicit FileLock(int fd) : fd_(fd), ok_(flock(fd, LOCK_EX) == 0) {}
    ~FileLock() {
        if (ok_) {
            flock(fd_, LOCK_UN);
        }
    }
    bool ok() const { return ok_; }

  private:
    int fd_;
    bool ok_;
};

}  // namespace

std::unique_ptr<NamedEvent> NamedEvent::Create(std::string_view name, bool manualReset,
                                               bool initiallySet, mode_t mode) {
    std::string path = IpcObjectPath(name);
    if (path.empty()) {
        return nullptr;
    }
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
    int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
    if (fd < 0 && errno == EEXIST) {
        // A leftover is taken over only when it is our own file: one that
        // another account made would stay that account's to set at will.
        // Root may remove it from the shared folder; anyone else fails.
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
            fd = open(path.c_str(), flags);
        } else if (unlink(path.c_str()) == 0) {
            fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
        }
    }
    if (fd < 0) {
        return nullptr;
    }
    fchmod(fd, mode);
    std::unique_ptr<NamedEvent> ev(new NamedEvent(fd, path, true));
    FileLock lock(fd);
    const char init[2] = {manualReset ? kManual : kAuto, initiallySet ? '1' : '0'};
    if (!lock.ok() || ftruncate(fd, 0) != 0 || pwrite(fd, init, 2, 0) != 2) {
        return nullptr;
    }
    return ev;
}

std::unique_ptr<NamedEvent> NamedEvent::Open(std::string_view name) {
    std::string path = IpcObjectPath(name);
    if (path.empty()) {
        return nullptr;
    }
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
        // Read access is enough to wait for it (the host waiting for the
        // service's stop event); Set and Reset then fail.
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        return nullptr;
    }
    // An event file another account made is not the event of ours.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !IpcOwnerTrusted(name, st.st_uid)) {
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<NamedEvent>(new NamedEvent(fd, path, false));
}

NamedEvent::~NamedEvent() {
    if (owner_) {
        unlink(path_.c_str());
    }
    close(fd_);
}

bool NamedEvent::WriteState(char state) {
    FileLock lock(fd_);
    return lock.ok() && pwrite(fd_, &state, 1, 1) == 1;
}

bool NamedEvent::Set() {
    return WriteState('1');
}

bool NamedEvent::Reset() {
    return WriteState('0');
}

int NamedEvent::TakeState() {
    FileLock lock(fd_);
    char buf[2];
    if (!lock.ok() || pread(fd_, buf, 2, 0) != 2) {
        return -1;
    }
    if (buf[1] != '1') {
        return 0;
    }
    if (buf[0] == kAuto) {
        const char clear = '0';
        if (pwrite(fd_, &clear, 1, 1) != 1) {
            return -1;
        }
    }
    return 1;
}

int NamedEvent::OpenWatch() const {
    const int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (in < 0) {
        return -1;
    }
    if (inotify_add_watch(in, path_.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB) < 0) {
        close(in);
        return -1;
    }
    return in;
}

void NamedEvent::DrainWatch(int watch) {
    char drain[4096];
    while (read(watch, drain, sizeof drain) > 0) {
    }
}

int NamedEvent::Wait(int timeoutMs) {
    int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (in < 0) {
        return -1;
    }
    // Watch before the first look, so a Set between the two is not missed.
    if (inotify_add_watch(in, path_.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB) < 0) {
        close(in);
        return -1;
    }
    const int64_t deadline = timeoutMs < 0 ? 0 : platform::host_clock::MonotonicMs() + timeoutMs;
    int result = -1;
    for (;;) {
        int s = TakeState();
        if (s != 0) {
            result = s;
            break;
        }
        int wait = -1;
        if (timeoutMs >= 0) {
            int64_t left = deadline - platform::host_clock::MonotonicMs();
            if (left <= 0) {
                result = 0;
                break;
            }
            wait = static_cast<int>(left);
        }
        pollfd p{in, POLLIN, 0};
        int r = poll(&p, 1, wait);
        if (r < 0 && errno != EINTR) {
            break;
        }
        if (r > 0) {
            char drain[4096];
            while (read(in, drain, sizeof drain) > 0) {
            }
        }
    }
    close(in);
    return result;
}

}  // namespace marlune::platform
