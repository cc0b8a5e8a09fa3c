#pragma once
// The files of the update folder: their names, and the two ways they are
// written and read (a whole file replaced at once, a bounded read that
// follows no link).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace marlune {

inline constexpr char kUpdateStateFileName[] = "state.json";
inline constexpr char kHealthyMarkerPrefix[] = "healthy-";
// Written by a new version once its loopback API serves: the apply helper
// then knows that a missing healthy marker is the relay's doing.
inline constexpr char kStartedMarkerPrefix[] = "started-";
inline constexpr char kUpdateHelperFileName[] = "Marlune-updater.exe";
inline constexpr char kStagedProgramFileName[] = "Tovermalca.exe";
inline constexpr char kStageDirPrefix[] = ".stage-";
// The signature of a package, beside it (see core/trust).
inline constexpr char kPackageSignatureSuffix[] = ".p7s";

// Each is empty when the version is not a valid version text (or the digest
// not 64 hex digits), so that no operation can use a crafted name.
std::string PartFileName(const std::string& sha256);
std::string PackageFileName(const std::string& version);
std::string ManifestFileName(const std::string& version);
std::string HealthyMarkerName(const std::string& version);
std::string StartedMarkerName(const std::string& version);

// path + ".tmp" written (mode 0600) and flushed, renamed over path, then the
// folder flushed. On failure the temporary file is removed.
bool WriteFileAtomic(const std::string& path, const std::string& bytes);
// A regular file, not a link, of at most limit bytes, read whole.
bool ReadFileBounded(const std::string& path, size_t limit, std::string* bytes);

bool IsSha256Hex(const std::string& text);

// Copies everything from offset 0 of the source into a new file (which must
// not exist yet), in 64 KiB blocks, then flushes it and its folder. The
// count copied, or -1 with the new file removed.
int64_t CopyHandleToNewFile(int source, const std::string& target, mode_t mode);
bool CopyFileToNewFile(const std::string& source, const std::string& target, mode_t mode);
// The copy made beside the target and renamed over it.
bool CopyFileReplacing(const std::string& source, const std::string& target, mode_t mode);
// Flushes the folder that holds the path, so that a rename in it lasts.
void FlushFolderOf(const std::string& path);

}  // namespace marlune
