#include "clipboard/agent/list_mounts.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/log/debug_output.h"

namespace marlune {

namespace {

constexpr char kMountsFolder[] = "marlune-clipboard";

// A folder of this user that only this user can write, reached without a
// link.
bool IsPrivateFolder(const std::string& path) {
    struct stat st;
    return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == getuid() && (st.st_mode & 0022) == 0;
}

bool MakePrivateFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return IsPrivateFolder(path);
}

}  // namespace

std::string AgentRuntimeFolder() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && *xdg == '/' && IsPrivateFolder(xdg)) {
        return xdg;
    }
    const std::string run = "/run/user/" + std::to_string(getuid());
    if (IsPrivateFolder(run)) {
        return run;
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
    const std::string own = base + "/marlune-runtime-" + std::to_string(getuid());
    return MakePrivateFolder(own) ? own : std::string();
}

ListMounts::ListMounts(std::string root) : root_(std::move(root)) {
    if (root_.empty()) {
        return;
    }
    root_ += std::string("/") + kMountsFolder;
    if (!MakePrivateFolder(root_)) {
        root_.clear();
        return;
    }
    // Mounts of an agent that was killed and that its fusermount3 did not
    // take away; a live agent's mounts answer statfs and are left alone.
    if (DIR* d = opendir(root_.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') {
                PrepareFolder(root_ + "/" + e->d_name);
                rmdir((root_ + "/" + e->d_name).c_str());
            }
        }
        closedir(d);
    }
}

ListMounts::~ListMounts() {
    RemoveAll();
}

bool ListMounts::PrepareFolder(const std::string& path) {
    // statfs always asks the file system's server, where stat may answer
    // from the attributes the kernel still holds of a dead one.
    struct statfs fs;
    if (statfs(path.c_str(), &fs) != 0) {
        if (errno == ENOTCONN) {
            platform::UnmountStale(path);
        } else if (errno == ENOENT) {
            return mkdir(path.c_str(), 0700) == 0;
        }
    }
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) && st.st_uid == getuid();
    }
    return mkdir(path.c_str(), 0700) == 0;
}

platform::Result<std::string> ListMounts::Ensure(
    const std::string& list, const std::shared_ptr<VirtualFileDataObject>& object) {
    if (root_.empty()) {
        return platform::Error{"no private runtime folder"};
    }
    std::vector<std::unique_ptr<Entry>>& entries = mounts_[list];
    for (auto& e : entries) {
        if (e->files->items() == object->items()) {
            e->files->SetObject(object);
            return e->folder;
        }
    }
    std::string folder = root_ + "/" + list;
    if (!entries.empty()) {
        folder += "-" + std::to_string(entries.size() + 1);
    }
    if (!PrepareFolder(folder)) {
        const std::string reason = std::strerror(errno);
        if (entries.empty()) {
            mounts_.erase(list);
        }
        return platform::Error{"cannot make " + folder + ": " + reason};
    }
    auto entry = std::make_unique<Entry>();
    entry->folder = folder;
    entry->files = std::make_unique<ListFileSystem>(object->items());
    entry->files->SetObject(object);
    auto mounted = platform::FuseMount::Mount(folder, *entry->files);
    if (!mounted) {
        rmdir(folder.c_str());
        if (entries.empty()) {
            mounts_.erase(list);
        }
        return platform::Error{mounted.error()};
    }
    entry->mount = std::move(mounted).value();
    entries.push_back(std::move(entry));
    return folder;
}

void ListMounts::Drop(Entry& entry) {
    entry.mount.reset();
    entry.files.reset();
    rmdir(entry.folder.c_str());
}

void ListMounts::Remove(const std::string& list) {
    auto it = mounts_.find(list);
    if (it == mounts_.end()) {
        return;
    }
    for (auto& e : it->second) {
        Drop(*e);
    }
    mounts_.erase(it);
}

void ListMounts::RemoveAll() {
    for (auto& [list, entries] : mounts_) {
        for (auto& e : entries) {
            Drop(*e);
        }
    }
    mounts_.clear();
}

void ListMounts::AppendPollFds(std::vector<pollfd>& fds) const {
    for (const auto& [list, entries] : mounts_) {
        for (const auto& e : entries) {
            fds.push_back({e->mount->fd(), POLLIN, 0});
        }
    }
}

void ListMounts::Process(int fd) {
    for (auto it = mounts_.begin(); it != mounts_.end(); ++it) {
        for (auto e = it->second.begin(); e != it->second.end(); ++e) {
            if ((*e)->mount->fd() != fd) {
                continue;
            }
            if (!(*e)->mount->Process()) {
                // Unmounted from outside: its requests end with it.
                Drop(**e);
                it->second.erase(e);
                if (it->second.empty()) {
                    mounts_.erase(it);
                }
            }
            return;
        }
    }
}

}  // namespace marlune
