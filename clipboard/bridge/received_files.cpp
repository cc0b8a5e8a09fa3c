// Received files: every upload is placed as the session user, below a
// destination folder, with a unique name.

#include "clipboard/bridge/received_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "clipboard/bridge/host_clipboard.h"
#include "clipboard/paths/clipboard_paths.h"
#include "clipboard/paths/temp_folder.h"
#include "core/sessionuser/session_user.h"
#include "core/text/file.h"
#include "core/text/path.h"
#include "core/text/text.h"
#include "core/text/utf16.h"

namespace marlune {

namespace {

// Folder names longer than this (in bytes, before and after decoding) are
// refused.
constexpr size_t kMaxFolderBytes = 2048;
// The longest resolved folder path accepted, in UTF-16 units (the other
// platform's final-path buffer of 1040 characters, less its terminator).
constexpr size_t kMaxFinalPathUnits = 1039;
// Numbered directory names tried for a reserved folder name.
constexpr int kMaxNumberedDirectories = 999;
constexpr char kReservationSeparator = '\x1F';

constexpr char kInvalidFolder[] = "Invalid destination folder.";
constexpr char kInvalidDirectory[] = "Invalid destination directory";

bool HasControlByte(std::string_view s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

bool HasDotDotComponent(std::string_view path) {
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || IsPathSeparator(path[i])) {
            if (path.substr(start, i - start) == "..") {
                return true;
            }
            start = i + 1;
        }
    }
    return false;
}

struct ResolvedFolder {
    std::string path;
    std::string key;  // "<device>:<inode>" of the directory itself
};

// An existing directory named by an absolute path, itself not a link
// (links above it are followed), with its final path and identity. Runs as
// whoever the calling thread acts for, so the folder must be reachable by
// that user.
std::optional<ResolvedFolder> ResolveLocalFolder(const std::string& folder) {
    if (folder.empty() || folder[0] != '/' || HasDotDotComponent(folder)) {
        return std::nullopt;
    }
    platform::UniqueFd fd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    char buf[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd.Get());
    const ssize_t n = readlink(self.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) {
        return std::nullopt;
    }
    ResolvedFolder r;
    r.path = PathStripTrailingSeparators(std::string_view(buf, static_cast<size_t>(n)));
    const size_t units = Utf8ToWide(r.path).size();
    if (units < 1 || units > kMaxFinalPathUnits || r.path[0] != '/') {
        return std::nullopt;
    }
    r.key = std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
            std::to_string(static_cast<unsigned long long>(st.st_ino));
    return r;
}

// Walks (and creates) the components below base; every one must be a real
// directory, never a link.
platform::Result<std::string> ensure_subdirectories(const std::string& base,
                                                    const std::vector<std::string>& components) {
    std::string path = base;
    for (const std::string& c : components) {
        path = PathJoin(path, c);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
                return platform::Error{"Could not create destination subdirectory"};
            }
            if (lstat(path.c_str(), &st) != 0) {
                return platform::Error{kInvalidDirectory};
            }
        }
        if (!S_ISDIR(st.st_mode)) {
            return platform::Error{kInvalidDirectory};
        }
    }
    return path;
}

std::string Numbered(const std::string& name, int n) {
    return name + " (" + std::to_string(n) + ")";
}

}  // namespace

UploadItem UploadItem::FromHeaders(const UploadHeaders& h) {
    UploadItem item;
    // An empty header names nothing, as a missing one.
    if (h.filename && !h.filename->empty()) {
        item.name = *h.filename;
    }
    item.relativePath = h.relativePath.value_or("");
    item.transferId = h.transferId.value_or("");
    item.folder = h.destinationPath.value_or("");
    item.directory = ToLowerAscii(h.entryType.value_or("")) == "directory";
    const std::string d = ToLowerAscii(h.destination.value_or(""));
    item.destination = d == "desktop" || d == "clipboard" || d == "folder" ? d : "downloads";
    return item;
}

bool HostClipboard::receive_uploaded_file(const UploadItem& item, ReceivedFile& result,
                                          std::string& error, int& status) {
    return receive_files(false, item, result, error, status);
}

bool HostClipboard::receive_uploaded_directory(const UploadItem& item, ReceivedFile& result,
                                               std::string& error, int& status) {
    return receive_files(true, item, result, error, status);
}

bool HostClipboard::receive_files(bool directoryOnly, const UploadItem& item, ReceivedFile& result,
                                  std::string& error, int& status) {
    status = kStatusServerError;
    if (!item.transferId.empty() && !is_valid_transfer_id(item.transferId)) {
        status = kStatusBadRequest;
        error = "Invalid transfer ID.";
        return false;
    }
    std::vector<std::string> components;
    std::string fileName;
    if (item.relativePath.empty()) {
        fileName = sanitize_file_name(item.name);
        if (directoryOnly) {
            components.push_back(fileName);
        }
    } else {
        auto parsed = parse_relative_path(item.relativePath, true);
        if (!parsed) {
            status = kStatusBadRequest;
            error = "Invalid relative path.";
            return false;
        }
        components = std::move(*parsed);
        if (!directoryOnly) {
            fileName = components.back();
            components.pop_back();
        }
    }
    const std::string& destination = item.destination;
    if (destination == "clipboard" && !item.transferId.empty()) {
        components.insert(components.begin(), item.transferId);
    }
    const bool reserve =
        destination != "clipboard" && !item.transferId.empty() && !components.empty();

    std::string base;
    if (destination == "desktop" || destination == "downloads") {
        const auto folder = destination == "desktop" ? platform::KnownFolder::Desktop
                                                     : platform::KnownFolder::Downloads;
        platform::Result<std::string> known = user_known_folder(folder);
        if (!known) {
            error = known.error();
            return false;
        }
        base = std::move(known).value();
    } else if (destination == "clipboard") {
        platform::Result<std::string> temp = clipboard_temp_folder();
        if (!temp) {
            error = temp.error();
            return false;
        }
        base = std::move(temp).value();
    }

    SessionUserImpersonation as(true);
    if (!as.ok()) {
        error = as.message().empty() ? kSessionUnavailableMessage : as.message();
        return false;
    }
    std::string grantKey;
    if (destination == "folder") {
        if (!check_destination_folder(item.folder, !directoryOnly, base, grantKey, error, status)) {
            return false;
        }
    } else if (destination == "clipboard") {
        if (!CreateDirectoryTree(base) || folder_missing_or_link(base)) {
            error = "Could not create clipboard directory";
            return false;
        }
    } else if (!IsDirectory(base) && !CreateDirectoryTree(base)) {
        // The user's Downloads or Desktop folder is made when the account
        // has none yet, as the user's own programs do.
        error = "Could not create destination directory";
        return false;
    }

    if (!place_item(directoryOnly, reserve, item, base, std::move(components), fileName, result,
                    error, status)) {
        release_destination_folder(grantKey);
        return false;
    }
    result.grantKey = grantKey;
    if (destination == "clipboard") {
        cleanup_uploads_throttled(base);
    }
    return true;
}

bool HostClipboard::place_item(bool directoryOnly, bool reserve, const UploadItem& item,
                               const std::string& base, std::vector<std::string> components,
                               const std::string& fileName, ReceivedFile& result,
                               std::string& error, int& status) {
    if (reserve) {
        auto name = reserve_directory_name(item.destination, item.transferId, components[0], base);
        if (!name) {
            status = kStatusServerError;
            error = "Could not reserve destination directory";
            return false;
        }
        components[0] = *name;
    }
    platform::Result<std::string> walked = ensure_subdirectories(base, components);
    if (!walked) {
        error = walked.error();
        status = kStatusBadRequest;
        return false;
    }
    const std::string directory = std::move(walked).value();
    if (directoryOnly) {
        result.file = platform::UniqueFd();
        result.path = directory;
        result.relativePath = join_relative_path(components);
        return true;
    }
    platform::Result<CreatedFile> made = create_unique_file(directory, fileName);
    if (!made) {
        error = made.error();
        status = kStatusServerError;
        return false;
    }
    CreatedFile created = std::move(made).value();
    components.push_back(PathFileName(created.path));
    result.file = std::move(created.file);
    result.path = created.path;
    result.relativePath = join_relative_path(components);
    return true;
}

std::optional<std::string> HostClipboard::reserve_directory_name(const std::string& destination,
                                                                 const std::string& transferId,
                                                                 const std::string& first,
                                                                 const std::string& base) {
    const std::string key =
        destination + kReservationSeparator + transferId + kReservationSeparator + first;
    const uint64_t now = clock_();
    std::lock_guard<std::mutex> lock(reservationMutex_);
    std::erase_if(reservations_, [&](const DirectoryReservation& r) {
        return now > r.time && now - r.time > kReservationLifetimeMs;
    });
    for (DirectoryReservation& r : reservations_) {
        if (r.key == key) {
            r.time = now;
            r.seq = ++reservationCounter_;
            return r.name;
        }
    }
    std::optional<std::string> made;
    for (int n = 0; n <= kMaxNumberedDirectories && !made; ++n) {
        const std::string name = n == 0 ? first : Numbered(first, n);
        if (mkdir(PathJoin(base, name).c_str(), 0777) == 0) {
            made = name;
        } else if (errno != EEXIST) {
            return std::nullopt;
        }
    }
    if (!made) {
        return std::nullopt;
    }
    DirectoryReservation r{key, *made, now, ++reservationCounter_};
    if (reservations_.size() < kMaxDirectoryReservations) {
        reservations_.push_back(std::move(r));
    } else {
        auto oldest = std::min_element(reservations_.begin(), reservations_.end(),
                                       [](const DirectoryReservation& a,
                                          const DirectoryReservation& b) { return a.seq < b.seq; });
        *oldest = std::move(r);
    }
    return made;
}

void HostClipboard::cleanup_uploads_throttled(const std::string& base) {
    const uint64_t now = clock_();
    uint64_t last = lastCleanupTick_.load();
    if (last != 0 && now - last < kUploadCleanupIntervalMs) {
        return;
    }
    if (lastCleanupTick_.compare_exchange_strong(last, now)) {
        remove_old_entries(base);
    }
}

bool HostClipboard::grant_destination_folder(const std::string& folder) {
    if (folder.empty() || folder.size() > kMaxFolderBytes) {
        return false;
    }
    std::optional<ResolvedFolder> resolved;
    {
        SessionUserImpersonation as(false);
        if (!as.ok()) {
            return false;
        }
        resolved = ResolveLocalFolder(folder);
    }
    if (!resolved) {
        return false;
    }
    const uint64_t now = clock_();
    std::lock_guard<std::mutex> lock(grantMutex_);
    std::erase_if(grants_,
                  [&](const DestinationGrant& g) { return g.uses <= 0 && now >= g.expiry; });
    for (DestinationGrant& g : grants_) {
        if (g.key == resolved->key) {
            g.expiry = now + kGrantLifetimeMs;
            return true;
        }
    }
    if (grants_.size() >= kMaxDestinationGrants) {
        std::erase_if(grants_, [](const DestinationGrant& g) { return g.uses <= 0; });
    }
    // Every grant left is held by an upload in progress: the new folder is
    // refused rather than the table grown or a held grant dropped.
    if (grants_.size() >= kMaxDestinationGrants) {
        return false;
    }
    grants_.push_back({resolved->key, now + kGrantLifetimeMs, 0});
    return true;
}

bool HostClipboard::check_destination_folder(const std::string& folder, bool acquire,
                                             std::string& resolvedPath, std::string& key,
                                             std::string& error, int& status) {
    status = kStatusBadRequest;
    error = kInvalidFolder;
    if (folder.empty() || folder.size() > kMaxFolderBytes) {
        return false;
    }
    const std::string decoded = percent_decode_lenient(folder);
    if (decoded.empty() || decoded.size() > kMaxFolderBytes || HasControlByte(decoded)) {
        return false;
    }
    auto resolved = ResolveLocalFolder(decoded);
    if (!resolved) {
        return false;
    }
    const uint64_t now = clock_();
    std::lock_guard<std::mutex> lock(grantMutex_);
    for (DestinationGrant& g : grants_) {
        if (g.key == resolved->key && (g.uses > 0 || now < g.expiry)) {
            g.expiry = now + kGrantLifetimeMs;
            if (acquire) {
                ++g.uses;
                key = g.key;
            }
            resolvedPath = resolved->path;
            error.clear();
            return true;
        }
    }
    status = kStatusForbidden;
    error = "Destination folder is not permitted.";
    return false;
}

void HostClipboard::release_destination_folder(const std::string& key) {
    if (key.empty()) {
        return;
    }
    const uint64_t now = clock_();
    std::lock_guard<std::mutex> lock(grantMutex_);
    for (DestinationGrant& g : grants_) {
        if (g.key == key) {
            g.uses = std::max(g.uses - 1, 0);
            g.expiry = now + kGrantLifetimeMs;
            return;
        }
    }
}

}  // namespace marlune
