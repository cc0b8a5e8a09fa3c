// The scan of copied files: the paths are walked as the session user on a
// thread of their own, and the result (download list, tokens, one event)
// is published through the bridge's state.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clipboard/bridge/clipboard_probe.h"
#include "clipboard/bridge/host_clipboard.h"
#include "clipboard/paths/clipboard_paths.h"
#include "core/filesystem/directory_walker.h"
#include "core/json/json_value.h"
#include "core/sessionuser/session_user.h"
#include "core/text/path.h"
#include "platform/clock/host_clock.h"
#include "platform/errors/win32_error.h"

namespace marlune {

namespace {

constexpr size_t kMaxEntries = 5000;
constexpr int kMaxDepth = 32;

uint64_t MonotonicMs() {
    return static_cast<uint64_t>(platform::host_clock::MonotonicMs());
}

std::string FilesError(const char* reason, uint32_t code) {
    JsonValue e = JsonMakeObject();
    JsonSetString(e, "type", "clipboard-files");
    JsonSetInt(e, "count", 0);
    JsonSetInt(e, "total", 0);
    JsonSetString(e, "error", reason);
    JsonSetUint64(e, "code", code);
    return JsonToString(e, false);
}

}  // namespace

struct HostClipboard::Scan {
    std::vector<std::string> paths;
    uint64_t token = 0;
    bool useProbe = false;
    uint32_t expectedSeq = 0;
    std::vector<ClipboardFileRef> refs;
    std::vector<ClipboardFileEntry> entries;
    uint64_t totalBytes = 0;
    bool truncated = false;
    uint32_t rootError = 0;
    std::string listName;
};

void HostClipboard::start_clipboard_scan(std::vector<std::string> paths, uint64_t token,
                                         bool useProbe, uint32_t expectedSeq) {
    auto scan = std::make_shared<Scan>();
    scan->paths = std::move(paths);
    scan->token = token;
    scan->useProbe = useProbe;
    scan->expectedSeq = expectedSeq;
    scanThread_ = std::thread([this, scan] { scan_clipboard_files(*scan); });
}

void HostClipboard::publish(uint64_t token, std::string event) {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (superseded(token)) {
            return;
        }
        fileRefs_.clear();
        entries_.clear();
        totalBytes_ = 0;
        truncated_ = false;
        pendingEvent_ = std::move(event);
    }
    eventReady_.notify_all();
}

namespace {

// One item and, for a folder, everything below it, in walk order.
class ScanWalker {
  public:
    ScanWalker(std::vector<ClipboardFileRef>& refs, std::vector<ClipboardFileEntry>& entries,
               uint64_t& total, bool& truncated, uint32_t& rootError,
               std::function<bool()> superseded)
        : refs_(refs),
          entries_(entries),
          total_(total),
          truncated_(truncated),
          rootError_(rootError),
          superseded_(std::move(superseded)) {}

    void Walk(const std::string& path, const std::string& relative, int depth) {
        if (superseded_()) {
            return;
        }
        if (entries_.size() >= kMaxEntries || depth > kMaxDepth) {
            truncated_ = true;
            return;
        }
        const std::string p = PathStripTrailingSeparators(path);
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) {
            if (depth == 0 && rootError_ == 0) {
                rootError_ = platform::Win32ErrorFromErrno(errno);
            }
            return;
        }
        if (S_ISREG(st.st_mode)) {
            const std::string token = new_transfer_id();
            refs_.push_back({token, p, PathFileName(p)});
            entries_.push_back({relative, static_cast<uint64_t>(st.st_size), token, false});
            total_ += static_cast<uint64_t>(st.st_size);
            return;
        }
        if (!S_ISDIR(st.st_mode)) {
            return;  // links and devices are neither listed nor entered
        }
        const size_t before = entries_.size();
        std::vector<std::string> children;
        ListDirectory(p, [&](const DirectoryEntry& e) {
            children.push_back(e.name);
            return !superseded_();
        });
        for (const std::string& name : children) {
            if (truncated_ || superseded_()) {
                break;
            }
            Walk(PathJoin(p, name), relative + "/" + name, depth + 1);
        }
        if (!superseded_() && !truncated_ && entries_.size() == before) {
            entries_.push_back({relative, 0, "", true});  // an empty folder is listed
        }
    }

  private:
    std::vector<ClipboardFileRef>& refs_;
    std::vector<ClipboardFileEntry>& entries_;
    uint64_t& total_;
    bool& truncated_;
    uint32_t& rootError_;
    std::function<bool()> superseded_;
};

}  // namespace

void HostClipboard::scan_clipboard_files(Scan& scan) {
    auto isSuperseded = [&] {
        if (superseded(scan.token)) {
            clipboard_log("scan %llu: superata da una lettura più recente",
                          static_cast<unsigned long long>(scan.token));
            return true;
        }
        return false;
    };
    if (scan.useProbe) {
        const uint64_t t0 = MonotonicMs();
        ProbeReport r = launch_clipboard_probe([&] { return superseded(scan.token); });
        clipboard_log(
            "utente %llu: processo=%s (errore %lu) seq=%lu appunti=%lu formati=%d CF_HDROP=%d "
            "(voci %u, errore %lu) percorsi=%zu, %llu ms",
            static_cast<unsigned long long>(scan.token), r.stage.c_str(),
            static_cast<unsigned long>(r.code), static_cast<unsigned long>(r.seq),
            static_cast<unsigned long>(r.open), r.formats, r.files.hdropPresent ? 1 : 0,
            r.files.count, static_cast<unsigned long>(r.files.error), r.files.paths.size(),
            static_cast<unsigned long long>(MonotonicMs() - t0));
        if (isSuperseded()) {
            return;
        }
        if (!r.ok) {
            publish(scan.token, FilesError("user-clipboard", r.code));
            return;
        }
        if (r.open != 0) {
            publish(scan.token, FilesError("user-clipboard", r.open));
            return;
        }
        if (r.seq != scan.expectedSeq) {
            clipboard_log("utente %llu: appunti già cambiati (seq %lu, atteso %lu)",
                          static_cast<unsigned long long>(scan.token),
                          static_cast<unsigned long>(r.seq),
                          static_cast<unsigned long>(scan.expectedSeq));
            return;
        }
        if (r.files.paths.empty()) {
            if (r.files.hdropPresent) {
                publish(scan.token, FilesError("hdrop-unreadable", r.files.error));
            } else if (r.formats > 0) {
                publish(scan.token, "{\"type\":\"clipboard-rich\"}");
            }
            return;
        }
        scan.paths = std::move(r.files.paths);
    }

    SessionUserImpersonation as(true);
    if (as.ok()) {
        ScanWalker walker(scan.refs, scan.entries, scan.totalBytes, scan.truncated, scan.rootError,
                          [&] { return superseded(scan.token); });
        for (const std::string& path : scan.paths) {
            if (isSuperseded()) {
                return;
            }
            const std::string p = PathStripTrailingSeparators(path);
            const std::string name = PathFileName(p);
            if (name.empty() || p == PathRoot(p)) {
                continue;  // a root has no name to list it under
            }
            if (scan.listName.empty()) {
                scan.listName = name;
            }
            walker.Walk(p, name, 0);
            if (scan.truncated) {
                break;
            }
        }
    }
    const bool ok = as.ok();
    const uint32_t code = as.code();
    if (isSuperseded()) {
        return;
    }
    clipboard_log(
        "scan %llu: percorsi=%zu voci=%zu byte=%llu troncato=%d utente=%s (errore %lu) primo "
        "percorso illeggibile=%lu",
        static_cast<unsigned long long>(scan.token), scan.paths.size(), scan.entries.size(),
        static_cast<unsigned long long>(scan.totalBytes), scan.truncated ? 1 : 0, ok ? "ok" : "NO",
        static_cast<unsigned long>(code), static_cast<unsigned long>(scan.rootError));
    if (!ok) {
        publish(scan.token, FilesError("no-user-session", code));
        return;
    }
    if (scan.entries.empty()) {
        publish(scan.token, FilesError("unreadable", scan.rootError));
        return;
    }
    JsonValue e = JsonMakeObject();
    JsonSetString(e, "type", "clipboard-files");
    JsonSetString(e, "name", scan.listName);
    JsonSetUint64(e, "count", scan.entries.size());
    JsonSetUint64(e, "total", scan.totalBytes);
    JsonSetBool(e, "truncated", scan.truncated);
    if (scan.paths.size() == 1 && scan.entries.size() == 1 && !scan.entries[0].isDirectory) {
        JsonSetString(e, "token", scan.entries[0].token);
        JsonSetUint64(e, "size", scan.entries[0].size);
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (superseded(scan.token)) {
            return;
        }
        fileRefs_ = std::move(scan.refs);
        entries_ = std::move(scan.entries);
        totalBytes_ = scan.totalBytes;
        truncated_ = scan.truncated;
        pendingEvent_ = JsonToString(e, false);
    }
    eventReady_.notify_all();
}

std::string HostClipboard::clipboard_files_json() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    JsonValue out = JsonMakeObject();
    JsonRef files = JsonSetArray(out, "files");
    for (const ClipboardFileEntry& e : entries_) {
        JsonRef item = JsonPushObject(files);
        JsonSetString(item, "path", e.path);
        if (e.isDirectory) {
            JsonSetBool(item, "dir", true);
        } else {
            JsonSetUint64(item, "size", e.size);
            JsonSetString(item, "token", e.token);
        }
    }
    JsonSetUint64(out, "total", totalBytes_);
    JsonSetBool(out, "truncated", truncated_);
    return JsonToString(out, false);
}

std::optional<ClipboardDownload> HostClipboard::open_clipboard_file(const std::string& token) {
    std::string path;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        for (const ClipboardFileRef& r : fileRefs_) {
            if (r.token == token) {
                path = r.path;
                name = r.name;
                break;
            }
        }
    }
    if (path.empty() || token.empty()) {
        return std::nullopt;
    }
    SessionUserImpersonation as(true);
    if (!as.ok()) {
        return std::nullopt;
    }
    // Never through a link: a path listed as a file that became a link
    // since the scan is refused, whatever it points at now.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        close(fd);
        return std::nullopt;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return ClipboardDownload{fd, static_cast<uint64_t>(st.st_size), name};
}

void HostClipboard::forget_clipboard_files() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    drop_pending_and_supersede();
    fileRefs_.clear();
    entries_.clear();
    totalBytes_ = 0;
    truncated_ = false;
    clipboard_log("elenco dei file dimenticato (appunti spenti dal tecnico)");
}

}  // namespace marlune
