#pragma once
// The drive letters the remote file browser shows. The browser speaks in
// drive paths ("C:\Users\x"); this table turns them into native paths and
// back. "C:" is the root file system; every further mount a user would
// think of as a drive of its own (a data disk, a USB stick, a network
// share, a RAM disk mounted for the user) gets the next free letter from
// D to Z, in the order the mounts were made. Mounts that belong to the
// system's own tree (/proc, /dev, /run, /usr, /var, /home itself, ...) get
// no letter: they stay reachable below "C:".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlune::platform {

enum class DriveType { kFixed, kRemovable, kNetwork, kRamDisk, kCdRom };

struct Drive {
    char letter = 'C';       // upper case
    std::string mountPoint;  // native, no trailing slash except for "/"
    DriveType type = DriveType::kFixed;
    std::string label;  // the volume label, empty when it has none
};

// Where the table looks for device details; tests point both at folders of
// their own.
struct DriveProbeRoots {
    std::string sysDevBlock = "/sys/dev/block";  // major:minor links to the devices
    std::string byLabel = "/dev/disk/by-label";  // volume labels as udev names them
};

class DriveTable {
  public:
    DriveTable() = default;
    explicit DriveTable(std::vector<Drive> drives) : drives_(std::move(drives)) {}

    // The table for the mounts listed in a /proc/<pid>/mountinfo text.
    static DriveTable FromMountInfo(std::string_view mountInfo, const DriveProbeRoots& roots = {});

    const std::vector<Drive>& drives() const { return drives_; }
    const Drive* Find(char letter) const;

    // "X:\a\b" (a normalised drive path: upper-case letter, single
    // backslashes, no "." or "..") as a native path; nothing when the
    // letter names no drive.
    std::optional<std::string> ToNative(std::string_view drivePath) const;
    // The drive path of an absolute native path, through the drive whose
    // mount point is the deepest one holding it; nothing when no drive holds
    // it or a component holds a backslash (it would read as two). Which
    // other names a drive path may carry is the caller's rule.
    std::optional<std::string> ToDrivePath(std::string_view nativePath) const;

  private:
    std::vector<Drive> drives_;
};

// The table of this process's mounts, read afresh on every call (mounts
// come and go), or the one a test installed.
DriveTable CurrentDriveTable();
// Replaces the table CurrentDriveTable gives (nothing restores the real one).
void SetDriveTableForTesting(std::optional<DriveTable> table);

// A mountinfo field with its octal escapes ("\040" for a blank) undone.
std::string UnescapeMountField(std::string_view field);

}  // namespace marlune::platform
