#include "files/fs/recycle.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "files/fs/drive_paths.h"
#include "files/fs/fs_user_scope.h"
#include "platform/trash/trash.h"

namespace marlune {

namespace {

constexpr char kMessageNeedPaths[] = "Serve un elenco di percorsi da eliminare.";
constexpr char kMessageBadPath[] = "Percorso non valido.";
constexpr char kMessageWholeDrive[] = "Un'unità intera non si può eliminare.";
constexpr char kMessageNoTrash[] =
    "Non si può spostare nel Cestino (unità senza Cestino o elemento troppo grande): non è "
    "stato eliminato.";
constexpr char kMessageTrashUnavailable[] = "Cestino non disponibile su questo PC.";
constexpr char kMessageFailed[] = "Eliminazione non riuscita.";

struct DeleteEntry {
    std::string sent;  // the path as the request has it
    std::optional<FsTarget> target;
    std::string error;
};

bool StillThere(const std::string& native) {
    struct stat st;
    return lstat(native.c_str(), &st) == 0;
}

}  // namespace

std::string RecycleItem(const FsTarget& item, const platform::UserAccount* user) {
    if (IsDriveRootPath(item.drivePath)) {
        return kMessageWholeDrive;
    }
    struct stat st;
    if (lstat(item.native.c_str(), &st) != 0) {
        return FsErrorFromErrno(errno).message;
    }
    const platform::TrashResult result = platform::MoveToTrash(item.native, user);
    switch (result.status) {
        case platform::TrashStatus::kMoved:
            return StillThere(item.native) ? kMessageFailed : "";
        case platform::TrashStatus::kNoTrash:
            return kMessageNoTrash;
        case platform::TrashStatus::kUnavailable:
            return kMessageTrashUnavailable;
        case platform::TrashStatus::kFailed:
            break;
    }
    return result.error != 0 ? FsErrorFromErrno(result.error).message : kMessageFailed;
}

FsReply FsDelete(JsonRef body) {
    JsonRef paths = JsonGet(body, "paths");
    const size_t count = JsonElementCount(paths);
    if (!JsonIsArray(paths) || count == 0 || count > kMaxDeletePaths) {
        return FsErrorReply(FsBadPathError(kMessageNeedPaths));
    }
    std::vector<DeleteEntry> entries(count);
    for (size_t i = 0; i < count; ++i) {
        JsonRef item = JsonItemAt(paths, i);
        if (!JsonIsString(item)) {
            return FsErrorReply(FsBadPathError(kMessageNeedPaths));
        }
        DeleteEntry& entry = entries[i];
        entry.sent = JsonAsString(item, "");
        auto drivePath = ParseDrivePath(entry.sent);
        FsError error;
        if (!drivePath) {
            entry.error = kMessageBadPath;
        } else if (!(entry.target = ResolveFsDrivePath(std::move(*drivePath), error))) {
            entry.error = error.message;
        }
    }
    FsUserScope scope;
    if (scope.failed()) {
        return FsErrorReply(FsDeniedError());
    }
    JsonValue reply = JsonMakeObject();
    JsonSetBool(reply, "ok", true);
    JsonRef failed = JsonSetArray(reply, "failed");
    for (DeleteEntry& entry : entries) {
        if (entry.target) {
            entry.error = RecycleItem(*entry.target, scope.user());
        }
        if (!entry.error.empty()) {
            JsonRef row = JsonPushObject(failed);
            JsonSetString(row, "path", entry.sent);
            JsonSetString(row, "error", entry.error);
        }
    }
    return FsOkReply(std::move(reply));
}

}  // namespace marlune
