#pragma once
// Files and folders the technician uploads: where one upload lands (the
// user's Downloads or Desktop, the clipboard temporary folder, or a folder
// the drop target granted), and the two small tables that keep multi-file
// uploads safe: destination-folder grants and directory-name reservations.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/fd/unique_fd.h"

namespace marlune {

// One upload as its request headers name it.
struct UploadHeaders {
    std::optional<std::string> filename;         // X-Filename
    std::optional<std::string> relativePath;     // X-Relative-Path
    std::optional<std::string> transferId;       // X-Transfer-Id
    std::optional<std::string> entryType;        // X-Entry-Type
    std::optional<std::string> destination;      // X-Destination
    std::optional<std::string> destinationPath;  // X-Destination-Path
};

struct UploadItem {
    std::string name = "file";
    // "downloads", "desktop", "clipboard" or "folder".
    std::string destination = "downloads";
    std::string relativePath;
    std::string transferId;
    std::string folder;  // the granted folder, for "folder"
    bool directory = false;

    static UploadItem FromHeaders(const UploadHeaders& headers);
};

// What one receive created.
struct ReceivedFile {
    platform::UniqueFd file;   // open for writing; invalid for a directory
    std::string path;          // full path of the created file or directory
    std::string relativePath;  // "/"-separated, as it landed below the destination
    std::string grantKey;      // the destination grant held for this upload, or empty
};

// A folder the drop target granted. It is known by the folder itself
// (device and inode of the resolved directory), never by its name: names
// that differ only in letter case are different folders here.
struct DestinationGrant {
    std::string key;
    uint64_t expiry = 0;  // monotonic milliseconds
    int32_t uses = 0;     // uploads in progress
};

struct DirectoryReservation {
    std::string key;    // destination, 0x1F, transfer id, 0x1F, first component
    std::string name;   // the directory name actually used
    uint64_t time = 0;  // monotonic milliseconds of the last use
    uint64_t seq = 0;
};

inline constexpr size_t kMaxDestinationGrants = 64;
inline constexpr size_t kMaxDirectoryReservations = 4096;
// A grant lives this long after its last use while no upload holds it.
inline constexpr uint64_t kGrantLifetimeMs = 900000;
// A reservation lives this long after its last use.
inline constexpr uint64_t kReservationLifetimeMs = 3600000;
// The clipboard folder's old entries are looked for at most this often.
inline constexpr uint64_t kUploadCleanupIntervalMs = 300000;

inline constexpr int kStatusBadRequest = 400;
inline constexpr int kStatusForbidden = 403;
inline constexpr int kStatusServerError = 500;

}  // namespace marlune
