#include "clipboard/agent/list_file_system.h"

#include <cerrno>
#include <map>

namespace marlune {

namespace {

constexpr uint64_t kFirstItemInode = 2;
// What one FUSE read asks at most; the stream reads no more at a time.
constexpr size_t kMaxReadBytes = 1 << 20;

}  // namespace

ListFileSystem::ListFileSystem(std::vector<VirtualFileItem> items) : items_(std::move(items)) {
    // Parents are found the way the list was validated: by the folded path,
    // so "A" holds "a/b.txt".
    std::map<std::u16string, uint64_t> folders;
    children_[platform::kFuseRootInode];
    for (size_t i = 0; i < items_.size(); ++i) {
        const std::string& rel = items_[i].rel;
        const size_t slash = rel.rfind('/');
        names_.push_back(slash == std::string::npos ? rel : rel.substr(slash + 1));
        uint64_t parent = platform::kFuseRootInode;
        if (slash != std::string::npos) {
            std::u16string wide;
            ConvertRelativePath(rel.substr(0, slash), wide);
            auto it = folders.find(FoldPathCase(wide));
            if (it == folders.end()) {
                continue;  // a validated list always has it
            }
            parent = it->second;
        }
        const uint64_t inode = kFirstItemInode + i;
        children_[parent].push_back(inode);
        if (items_[i].dir) {
            std::u16string wide;
            ConvertRelativePath(rel, wide);
            folders[FoldPathCase(wide)] = inode;
            children_[inode];
        }
    }
}

std::vector<std::string> TopLevelNames(const std::vector<VirtualFileItem>& items) {
    std::vector<std::string> out;
    for (const VirtualFileItem& item : items) {
        if (item.rel.find('/') == std::string::npos) {
            out.push_back(item.rel);
        }
    }
    return out;
}

int64_t ListFileSystem::ItemOf(uint64_t inode) const {
    if (inode == platform::kFuseRootInode) {
        return -1;
    }
    if (inode < kFirstItemInode || inode - kFirstItemInode >= items_.size()) {
        return -2;
    }
    return static_cast<int64_t>(inode - kFirstItemInode);
}

platform::FuseAttributes ListFileSystem::AttributesOf(uint64_t inode) const {
    platform::FuseAttributes a;
    a.inode = inode;
    const int64_t item = ItemOf(inode);
    if (item < 0) {
        a.directory = true;
        return a;
    }
    const VirtualFileItem& v = items_[static_cast<size_t>(item)];
    a.directory = v.dir;
    a.size = v.dir ? 0 : v.size;
    a.mtime = v.mtime;
    return a;
}

int ListFileSystem::Lookup(uint64_t parent, const std::string& name,
                           platform::FuseAttributes& out) {
    auto it = children_.find(parent);
    if (it == children_.end()) {
        return ENOENT;
    }
    for (uint64_t inode : it->second) {
        if (names_[inode - kFirstItemInode] == name) {
            out = AttributesOf(inode);
            return 0;
        }
    }
    return ENOENT;
}

int ListFileSystem::GetAttributes(uint64_t inode, platform::FuseAttributes& out) {
    if (ItemOf(inode) == -2) {
        return ENOENT;
    }
    out = AttributesOf(inode);
    return 0;
}

int ListFileSystem::NewHandle(Handle handle, uint64_t& out) {
    out = nextHandle_++;
    handles_[out] = std::move(handle);
    return 0;
}

int ListFileSystem::OpenDirectory(uint64_t inode, uint64_t& handle) {
    if (children_.find(inode) == children_.end()) {
        return ENOTDIR;
    }
    std::shared_ptr<VirtualFileDataObject> object = object_.lock();
    if (!object) {
        return ENOENT;  // the list has left the clipboard
    }
    return NewHandle({std::move(object), nullptr}, handle);
}

int ListFileSystem::ReadDirectory(uint64_t inode, uint64_t,
                                  std::vector<platform::FuseDirEntry>& entries) {
    auto it = children_.find(inode);
    if (it == children_.end()) {
        return ENOTDIR;
    }
    for (uint64_t child : it->second) {
        entries.push_back({names_[child - kFirstItemInode], AttributesOf(child)});
    }
    return 0;
}

void ListFileSystem::ReleaseDirectory(uint64_t handle) {
    handles_.erase(handle);
}

int ListFileSystem::Open(uint64_t inode, uint64_t& handle) {
    const int64_t item = ItemOf(inode);
    if (item == -2) {
        return ENOENT;
    }
    if (item == -1 || items_[static_cast<size_t>(item)].dir) {
        return EISDIR;
    }
    std::shared_ptr<VirtualFileDataObject> object = object_.lock();
    if (!object) {
        return ENOENT;
    }
    StorageMedium medium;
    if (platform::Failed(object->CreateFileContentsStream(static_cast<int32_t>(item), &medium)) ||
        !medium.stream) {
        return EIO;
    }
    return NewHandle({std::move(object), std::move(medium.stream)}, handle);
}

void ListFileSystem::Read(uint64_t handle, uint64_t offset, size_t size,
                          std::unique_ptr<platform::FuseReadReply> reply) {
    auto it = handles_.find(handle);
    if (it == handles_.end() || !it->second.stream) {
        reply->Error(EBADF);
        return;
    }
    std::shared_ptr<platform::FuseReadReply> shared(std::move(reply));
    const size_t want = std::min(size, kMaxReadBytes);
    const bool taken = it->second.stream->Run([shared, offset, want](VirtualFileStream& s) {
        if (offset >= s.size()) {
            shared->Data(nullptr, 0);
            return;
        }
        uint64_t at = 0;
        if (platform::Failed(s.Seek(static_cast<int64_t>(offset), kStreamSeekSet, &at))) {
            shared->Error(EIO);
            return;
        }
        std::string buffer(want, '\0');
        uint32_t got = 0;
        if (platform::Failed(s.Read(buffer.data(), static_cast<uint32_t>(want), &got))) {
            shared->Error(EIO);
            return;
        }
        shared->Data(buffer.data(), got);
    });
    if (!taken) {
        shared->Error(EIO);
    }
}

void ListFileSystem::Release(uint64_t handle) {
    handles_.erase(handle);
}

}  // namespace marlune
