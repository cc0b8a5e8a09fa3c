#include "platform/fuse/fuse_mount.h"

#define FUSE_USE_VERSION 34
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace marlune::platform {

namespace {

// The entries never change while the file system is mounted.
constexpr double kAttributeSeconds = 60.0;
// Read-only, checked by the kernel against the modes we give; fusermount3
// unmounts it when our descriptor goes (a killed agent).
constexpr char kMountOptions[] =
    "ro,default_permissions,fsname=marlune,subtype=clipboard,auto_unmount";

struct stat ToStat(const FuseAttributes& a) {
    struct stat st;
    std::memset(&st, 0, sizeof st);
    st.st_ino = a.inode;
    st.st_mode = a.directory ? (S_IFDIR | 0555) : (S_IFREG | 0444);
    st.st_nlink = a.directory ? 2 : 1;
    st.st_uid = getuid();
    st.st_gid = getgid();
    st.st_size = a.directory ? 0 : static_cast<off_t>(a.size);
    st.st_blksize = 65536;
    st.st_blocks = (st.st_size + 511) / 512;
    st.st_mtim.tv_sec = a.mtime;
    st.st_atim = st.st_mtim;
    st.st_ctim = st.st_mtim;
    return st;
}

FuseHandler& HandlerOf(fuse_req_t req) {
    return *static_cast<FuseHandler*>(fuse_req_userdata(req));
}

class Reply : public FuseReadReply {
  public:
    explicit Reply(fuse_req_t req) : req_(req) {}
    ~Reply() override {
        if (req_ != nullptr) {
            fuse_reply_err(req_, EIO);
        }
    }
    void Data(const char* bytes, size_t count) override {
        if (req_ != nullptr) {
            fuse_reply_buf(req_, bytes, count);
            req_ = nullptr;
        }
    }
    void Error(int error) override {
        if (req_ != nullptr) {
            fuse_reply_err(req_, error);
            req_ = nullptr;
        }
    }

  private:
    fuse_req_t req_;
};

void OnInit(void*, struct fuse_conn_info* conn) {
    // Large read-ahead: a copy reads straight through, so fewer, larger
    // requests cost less.
    conn->max_readahead = UINT_MAX;
}

void OnLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    FuseAttributes a;
    const int r = HandlerOf(req).Lookup(parent, name, a);
    if (r != 0) {
        fuse_reply_err(req, r);
        return;
    }
    struct fuse_entry_param e;
    std::memset(&e, 0, sizeof e);
    e.ino = a.inode;
    e.attr = ToStat(a);
    e.attr_timeout = kAttributeSeconds;
    e.entry_timeout = kAttributeSeconds;
    fuse_reply_entry(req, &e);
}

void OnGetAttr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info*) {
    FuseAttributes a;
    const int r = HandlerOf(req).GetAttributes(ino, a);
    if (r != 0) {
        fuse_reply_err(req, r);
        return;
    }
    struct stat st = ToStat(a);
    fuse_reply_attr(req, &st, kAttributeSeconds);
}

void OnOpenDir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
    uint64_t handle = 0;
    const int r = HandlerOf(req).OpenDirectory(ino, handle);
    if (r != 0) {
        fuse_reply_err(req, r);
        return;
    }
    fi->fh = handle;
    fuse_reply_open(req, fi);
}

void OnReadDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info* fi) {
    std::vector<FuseDirEntry> entries;
    const int r = HandlerOf(req).ReadDirectory(ino, fi->fh, entries);
    if (r != 0) {
        fuse_reply_err(req, r);
        return;
    }
    FuseDirEntry self{".", {ino, true, 0, 0}};
    FuseDirEntry parent{"..", {kFuseRootInode, true, 0, 0}};
    entries.insert(entries.begin(), {self, parent});
    std::string buffer(size, '\0');
    size_t used = 0;
    for (size_t i = static_cast<size_t>(off); i < entries.size(); ++i) {
        struct stat st = ToStat(entries[i].attributes);
        const size_t n = fuse_add_direntry(req, buffer.data() + used, size - used,
                                           entries[i].name.c_str(), &st, static_cast<off_t>(i + 1));
        if (n > size - used) {
            break;
        }
        used += n;
    }
    fuse_reply_buf(req, buffer.data(), used);
}

void OnReleaseDir(fuse_req_t req, fuse_ino_t, struct fuse_file_info* fi) {
    HandlerOf(req).ReleaseDirectory(fi->fh);
    fuse_reply_err(req, 0);
}

void OnOpen(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY) {
        fuse_reply_err(req, EROFS);
        return;
    }
    uint64_t handle = 0;
    const int r = HandlerOf(req).Open(ino, handle);
    if (r != 0) {
        fuse_reply_err(req, r);
        return;
    }
    fi->fh = handle;
    fuse_reply_open(req, fi);
}

void OnRead(fuse_req_t req, fuse_ino_t, size_t size, off_t off, struct fuse_file_info* fi) {
    HandlerOf(req).Read(fi->fh, static_cast<uint64_t>(off), size, std::make_unique<Reply>(req));
}

void OnRelease(fuse_req_t req, fuse_ino_t, struct fuse_file_info* fi) {
    HandlerOf(req).Release(fi->fh);
    fuse_reply_err(req, 0);
}

const struct fuse_lowlevel_ops kOperations = [] {
    struct fuse_lowlevel_ops ops;
    std::memset(&ops, 0, sizeof ops);
    ops.init = OnInit;
    ops.lookup = OnLookup;
    ops.getattr = OnGetAttr;
    ops.opendir = OnOpenDir;
    ops.readdir = OnReadDir;
    ops.releasedir = OnReleaseDir;
    ops.open = OnOpen;
    ops.read = OnRead;
    ops.release = OnRelease;
    return ops;
}();

}  // namespace

struct FuseMount::Session {
    struct fuse_session* session = nullptr;
    struct fuse_buf buffer;
    bool mounted = false;

    Session() { std::memset(&buffer, 0, sizeof buffer); }
    ~Session() {
        if (session != nullptr) {
            if (mounted) {
                fuse_session_unmount(session);
            }
            fuse_session_destroy(session);
        }
        std::free(buffer.mem);
    }
};

Result<std::unique_ptr<FuseMount>> FuseMount::Mount(const std::string& folder,
                                                    FuseHandler& handler) {
    std::unique_ptr<FuseMount> mount(new FuseMount());
    mount->folder_ = folder;
    mount->session_ = std::make_unique<Session>();
    std::string name = "marlune";
    std::string dashO = "-o";
    std::string options = kMountOptions;
    char* argv[] = {name.data(), dashO.data(), options.data(), nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(3, argv);
    mount->session_->session = fuse_session_new(&args, &kOperations, sizeof kOperations, &handler);
    fuse_opt_free_args(&args);
    if (mount->session_->session == nullptr) {
        return Error{"fuse_session_new failed"};
    }
    if (fuse_session_mount(mount->session_->session, folder.c_str()) != 0) {
        return Error{"mount on " + folder + " failed"};
    }
    mount->session_->mounted = true;
    const int fd = fuse_session_fd(mount->session_->session);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return mount;
}

FuseMount::~FuseMount() = default;

int FuseMount::fd() const {
    return fuse_session_fd(session_->session);
}

bool FuseMount::Process() {
    struct fuse_session* se = session_->session;
    if (fuse_session_exited(se)) {
        return false;
    }
    const int r = fuse_session_receive_buf(se, &session_->buffer);
    if (r == -EINTR || r == -EAGAIN) {
        return true;
    }
    if (r <= 0) {
        return false;
    }
    fuse_session_process_buf(se, &session_->buffer);
    return !fuse_session_exited(se);
}

bool UnmountStale(const std::string& folder) {
    std::string tool = "fusermount3";
    std::string u = "-u";
    std::string q = "-q";
    std::string z = "-z";
    std::string path = folder;
    char* argv[] = {tool.data(), u.data(), q.data(), z.data(), path.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "fusermount3", nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace marlune::platform
