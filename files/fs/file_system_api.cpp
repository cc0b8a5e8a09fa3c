#include "files/fs/file_system_api.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/filesystem/directory_listing.h"
#include "files/fs/drive_paths.h"
#include "files/fs/fs_target.h"
#include "files/fs/fs_user_scope.h"
#include "platform/drives/drive_table.h"
#include "platform/folders/known_folders.h"

namespace marlune {

namespace {

constexpr char kMessageBadFolderName[] = "Nome della cartella non valido.";
constexpr char kMessageBadName[] = "Nome non valido.";
constexpr char kMessageDriveRename[] = "Un'unità non si può rinominare.";

struct KnownRoot {
    platform::KnownFolder folder;
    const char* kind;
};
// The known folders the roots offer, in this order.
constexpr KnownRoot kKnownRoots[] = {
    {platform::KnownFolder::Profile, "home"},
    {platform::KnownFolder::Desktop, "desktop"},
    {platform::KnownFolder::Documents, "documents"},
    {platform::KnownFolder::Downloads, "downloads"},
};

const char* DriveTypeName(platform::DriveType type) {
    switch (type) {
        case platform::DriveType::kRemovable:
            return "removable";
        case platform::DriveType::kNetwork:
            return "network";
        case platform::DriveType::kFixed:
        case platform::DriveType::kRamDisk:
            return "fixed";
        case platform::DriveType::kCdRom:
            break;
    }
    return nullptr;
}

void AddKnownFolders(JsonValue& reply, JsonRef roots, const FsUserScope& scope) {
    for (const KnownRoot& known : kKnownRoots) {
        const std::string native = platform::KnownFolderPath(known.folder, scope.user());
        struct stat st;
        if (native.empty() || stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            continue;
        }
        auto path = NativeToDrivePath(native);
        if (!path) {
            continue;
        }
        std::string name = FsFileName(*path);
        JsonRef entry = JsonPushObject(roots);
        JsonSetString(entry, "name", name.empty() ? *path : name);
        JsonSetString(entry, "path", *path);
        JsonSetString(entry, "kind", known.kind);
        if (known.folder == platform::KnownFolder::Profile) {
            JsonSetString(reply, "home", *path);
        }
    }
}

void AddDrives(JsonRef roots) {
    const platform::DriveTable table = platform::CurrentDriveTable();
    for (const platform::Drive& drive : table.drives()) {
        const char* type = DriveTypeName(drive.type);
        if (!type) {
            continue;
        }
        struct statvfs vfs;
        const bool sized = statvfs(drive.mountPoint.c_str(), &vfs) == 0;
        // A removable drive that cannot be asked about is an empty slot.
        if (!sized && drive.type == platform::DriveType::kRemovable) {
            continue;
        }
        const std::string letter{drive.letter, ':'};
        JsonRef entry = JsonPushObject(roots);
        JsonSetString(entry, "name", letter);
        JsonSetString(entry, "path", letter + "\\");
        JsonSetString(entry, "kind", "drive");
        JsonSetString(entry, "type", type);
        JsonSetString(entry, "label", drive.label);
        if (sized) {
            JsonSetUint64(entry, "free", static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize);
            JsonSetUint64(entry, "total", static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize);
        }
    }
}

// A folder a request names, with the session user's rights in force for
// as long as the object lives.
struct FolderRequest {
    FsTarget target;
    std::optional<FsUserScope> scope;
    dev_t device = 0;
};

// Validates the path, opens the scope and checks that a folder is there.
bool OpenFolderRequest(std::string_view text, FolderRequest& request, FsError& error) {
    auto target = ResolveFsTarget(text, error);
    if (!target) {
        return false;
    }
    request.target = std::move(*target);
    request.scope.emplace();
    if (request.scope->failed()) {
        error = FsDeniedError();
        return false;
    }
    struct stat st;
    if (stat(request.target.native.c_str(), &st) != 0) {
        error = FsErrorFromErrno(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = FsBadPathError(kFsMessageNotAFolder);
        return false;
    }
    request.device = st.st_dev;
    return true;
}

struct ListedEntry {
    std::string name;
    bool dir = false;
    bool hidden = false;
    uint64_t size = 0;
    int64_t mtime = 0;
};

// What a listing shows of one entry: a link as what it points to (a
// folder or a file), the entry itself when the target is gone, and the
// readdir type alone when the entry cannot be looked at.
ListedEntry DescribeEntry(int folderFd, const dirent& e) {
    ListedEntry entry;
    entry.name = e.d_name;
    entry.hidden = entry.name[0] == '.';
    struct stat st;
    if (fstatat(folderFd, e.d_name, &st, 0) == 0 ||
        fstatat(folderFd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.dir = S_ISDIR(st.st_mode);
        entry.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        entry.mtime = FsUnixSeconds(st);
    } else {
        entry.dir = e.d_type == DT_DIR;
    }
    return entry;
}

JsonValue ListReply(const FsTarget& target, std::vector<ListedEntry>& entries, bool truncated) {
    std::sort(entries.begin(), entries.end(), [](const ListedEntry& a, const ListedEntry& b) {
        if (a.dir != b.dir) {
            return a.dir;
        }
        return CompareNamesLogically(a.name, b.name) < 0;
    });
    JsonValue reply = JsonMakeObject();
    JsonSetString(reply, "path", target.drivePath);
    if (IsDriveRootPath(target.drivePath)) {
        JsonSet(reply, "parent", JsonMakeNull());
    } else {
        JsonSetString(reply, "parent", FsParent(target.drivePath));
    }
    JsonSetBool(reply, "truncated", truncated);
    JsonRef list = JsonSetArray(reply, "entries");
    for (const ListedEntry& e : entries) {
        JsonRef item = JsonPushObject(list);
        JsonSetString(item, "name", e.name);
        JsonSetBool(item, "dir", e.dir);
        if (!e.dir) {
            JsonSetUint64(item, "size", e.size);
        }
        JsonSetInt64(item, "mtime", e.mtime);
        JsonSetBool(item, "hidden", e.hidden);
    }
    return reply;
}

struct PendingFolder {
    std::string native;
    std::string rel;
    size_t depth = 0;
    dev_t device = 0;
};

struct WalkState {
    std::vector<PendingFolder> stack;
    JsonRef dirs;
    JsonRef files;
    uint64_t total = 0;
    size_t found = 0;
    bool truncated = false;
};

// Lists one folder of a walk. False when the walk must stop (the entry
// limit); a folder that cannot be opened is skipped, with the errno in
// openError.
bool WalkFolder(const PendingFolder& folder, WalkState& walk, int& openError) {
    DirectoryListing listing(folder.native, folder.depth == 0);
    if (!listing.isOpen()) {
        openError = listing.error();
        return true;
    }
    while (const dirent* e = listing.Next()) {
        const std::string name = e->d_name;
        struct stat st;
        // Links are never followed, mounted folders never entered (they are
        // other drives), and devices cannot be downloaded.
        if (!IsDrivePathComponent(name) ||
            fstatat(listing.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISLNK(st.st_mode) || (S_ISDIR(st.st_mode) && st.st_dev != folder.device) ||
            (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))) {
            continue;
        }
        if (walk.found >= kMaxWalkEntries) {
            walk.truncated = true;
            return false;
        }
        ++walk.found;
        const std::string rel = folder.rel.empty() ? name : folder.rel + "/" + name;
        if (S_ISDIR(st.st_mode)) {
            JsonPushString(walk.dirs, rel);
            if (folder.depth + 1 >= kMaxWalkDepth) {
                walk.truncated = true;
            } else {
                walk.stack.push_back(
                    {folder.native + "/" + name, rel, folder.depth + 1, st.st_dev});
            }
            continue;
        }
        JsonRef file = JsonPushObject(walk.files);
        JsonSetString(file, "rel", rel);
        JsonSetUint64(file, "size", static_cast<uint64_t>(st.st_size));
        JsonSetInt64(file, "mtime", FsUnixSeconds(st));
        walk.total += static_cast<uint64_t>(st.st_size);
    }
    return true;
}

// The "path" and "name" members of a mkdir or rename body.
// The path's form and the name are checked before the drive behind the
// path is looked for.
bool ReadNameRequest(JsonRef body, const char* badName, FsTarget& target, std::string& name,
                     FsError& error) {
    JsonRef path = JsonGet(body, "path");
    auto drivePath = JsonIsString(path) ? ParseDrivePath(JsonAsString(path, "")) : std::nullopt;
    if (!drivePath) {
        error = FsBadPathError();
        return false;
    }
    JsonRef member = JsonGet(body, "name");
    name = JsonAsString(member, "");
    if (!JsonIsString(member) || !IsValidItemName(name)) {
        error = FsBadPathError(badName);
        return false;
    }
    auto resolved = ResolveFsDrivePath(std::move(*drivePath), error);
    if (!resolved) {
        return false;
    }
    target = std::move(*resolved);
    return true;
}

FsReply NewPathReply(const std::string& path) {
    JsonValue reply = JsonMakeObject();
    JsonSetBool(reply, "ok", true);
    JsonSetString(reply, "path", path);
    return FsOkReply(std::move(reply));
}

}  // namespace

FsReply FsRoots() {
    JsonValue reply = JsonMakeObject();
    JsonSetString(reply, "sep", "\\");
    JsonSet(reply, "home", JsonMakeNull());
    JsonRef roots = JsonSetArray(reply, "roots");
    FsUserScope scope;
    if (!scope.failed()) {
        AddKnownFolders(reply, roots, scope);
    }
    AddDrives(roots);
    return FsOkReply(std::move(reply));
}

FsReply FsList(std::string_view path) {
    FsError error;
    FolderRequest request;
    if (!OpenFolderRequest(path, request, error)) {
        return FsErrorReply(error);
    }
    DirectoryListing listing(request.target.native, true);
    std::vector<ListedEntry> entries;
    bool truncated = false;
    if (!listing.isOpen() && listing.error() != ENOENT) {
        return FsErrorReply(FsErrorFromErrno(listing.error()));
    }
    while (listing.isOpen()) {
        const dirent* e = listing.Next();
        if (!e) {
            break;
        }
        if (!IsDrivePathComponent(e->d_name)) {
            continue;
        }
        if (entries.size() >= kMaxListEntries) {
            truncated = true;
            break;
        }
        entries.push_back(DescribeEntry(listing.fd(), *e));
    }
    return FsOkReply(ListReply(request.target, entries, truncated));
}

FsReply FsWalk(std::string_view path) {
    FsError error;
    FolderRequest request;
    if (!OpenFolderRequest(path, request, error)) {
        return FsErrorReply(error);
    }
    JsonValue reply = JsonMakeObject();
    JsonSetString(reply, "path", request.target.drivePath);
    WalkState walk;
    walk.stack.push_back({request.target.native, "", 0, request.device});
    JsonValue dirs = JsonMakeArray();
    JsonValue files = JsonMakeArray();
    walk.dirs = dirs;
    walk.files = files;
    for (bool start = true; !walk.stack.empty(); start = false) {
        PendingFolder folder = std::move(walk.stack.back());
        walk.stack.pop_back();
        int openError = 0;
        const bool more = WalkFolder(folder, walk, openError);
        // Only the folder asked for must be readable; deeper ones are skipped.
        if (start && openError != 0 && openError != ENOENT) {
            return FsErrorReply(FsErrorFromErrno(openError));
        }
        if (!more) {
            break;
        }
    }
    JsonSetUint64(reply, "total", walk.total);
    JsonSetBool(reply, "truncated", walk.truncated);
    JsonSet(reply, "dirs", std::move(dirs));
    JsonSet(reply, "files", std::move(files));
    return FsOkReply(std::move(reply));
}

FsReply FsMkdir(JsonRef body) {
    FsTarget parent;
    std::string name;
    FsError error;
    if (!ReadNameRequest(body, kMessageBadFolderName, parent, name, error)) {
        return FsErrorReply(error);
    }
    FsUserScope scope;
    if (scope.failed()) {
        return FsErrorReply(FsDeniedError());
    }
    struct stat st;
    if (stat(parent.native.c_str(), &st) != 0) {
        return FsErrorReply(FsErrorFromErrno(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        return FsErrorReply(FsBadPathError(kFsMessageNotAFolder));
    }
    const std::string path = FsJoin(parent.drivePath, name);
    if (mkdir((parent.native + "/" + name).c_str(), 0777) != 0) {
        return FsErrorReply(FsErrorFromErrno(errno));
    }
    return NewPathReply(path);
}

FsReply FsRename(JsonRef body) {
    FsTarget item;
    std::string name;
    FsError error;
    JsonRef path = JsonGet(body, "path");
    if (JsonIsString(path)) {
        auto drivePath = ParseDrivePath(JsonAsString(path, ""));
        if (drivePath && IsDriveRootPath(*drivePath)) {
            return FsErrorReply(FsBadPathError(kMessageDriveRename));
        }
    }
    if (!ReadNameRequest(body, kMessageBadName, item, name, error)) {
        return FsErrorReply(error);
    }
    FsUserScope scope;
    if (scope.failed()) {
        return FsErrorReply(FsDeniedError());
    }
    struct stat st;
    if (lstat(item.native.c_str(), &st) != 0) {
        return FsErrorReply(FsErrorFromErrno(errno));
    }
    const std::string newPath = FsJoin(FsParent(item.drivePath), name);
    if (newPath == item.drivePath) {
        return NewPathReply(newPath);
    }
    const auto newNative = DrivePathToNative(newPath);
    if (!newNative) {
        return FsErrorReply(FsErrorFromErrno(ENOENT));
    }
    if (const int e = RenameNoReplace(item.native, *newNative); e != 0) {
        return FsErrorReply(FsErrorFromErrno(e));
    }
    return NewPathReply(newPath);
}

}  // namespace marlune
