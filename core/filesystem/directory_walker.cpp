#include "core/filesystem/directory_walker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "core/filesystem/directory_listing.h"
#include "core/text/path.h"

namespace marlune {

namespace {

struct PendingFolder {
    std::string fullPath;
    std::string relativePath;
};

enum class FolderResult { kDone, kStopped, kFailed };

// Lists one folder; its sub-folders are pushed when a stack is given.
FolderResult ListFolder(const PendingFolder& folder, DirectoryEntry& entry,
                        const DirectoryVisitor& visitor, std::vector<PendingFolder>* stack) {
    DirectoryListing listing(folder.fullPath, folder.relativePath.empty());
    if (!listing.isOpen()) {
        // A folder that is not there is an empty one.
        return listing.error() == ENOENT ? FolderResult::kDone : FolderResult::kFailed;
    }
    while (struct dirent* e = listing.Next()) {
        struct stat st;
        if (fstatat(listing.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                continue;  // removed between the listing and the look
            }
            return FolderResult::kFailed;
        }
        const FileAttributeData data = AttributeDataFromStat(st);
        entry.name = e->d_name;
        entry.fullPath = PathJoin(folder.fullPath, entry.name);
        entry.relativePath =
            folder.relativePath.empty() ? entry.name : folder.relativePath + "/" + entry.name;
        entry.attributes = data.attributes;
        entry.lastWriteTime = data.lastWriteTime;
        entry.size = data.size;
        if (!visitor(entry)) {
            return FolderResult::kStopped;
        }
        if (stack != nullptr && EntryIsDirectory(entry) && !EntryIsReparsePoint(entry)) {
            stack->push_back({entry.fullPath, entry.relativePath});
        }
    }
    return listing.error() == 0 ? FolderResult::kDone : FolderResult::kFailed;
}

}  // namespace

bool WalkDirectory(const std::string& root, const DirectoryVisitor& visitor) {
    std::vector<PendingFolder> stack;
    stack.push_back({root, std::string()});
    DirectoryEntry entry;
    while (!stack.empty()) {
        PendingFolder folder = std::move(stack.back());
        stack.pop_back();
        switch (ListFolder(folder, entry, visitor, &stack)) {
            case FolderResult::kDone:
                break;
            case FolderResult::kStopped:
                return true;
            case FolderResult::kFailed:
                return false;
        }
    }
    return true;
}

bool ListDirectory(const std::string& folder, const DirectoryVisitor& visitor) {
    DirectoryEntry entry;
    return ListFolder({folder, std::string()}, entry, visitor, nullptr) != FolderResult::kFailed;
}

}  // namespace marlune
