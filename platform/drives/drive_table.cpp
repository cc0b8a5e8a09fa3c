#include "platform/drives/drive_table.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

namespace marlune::platform {

namespace {

// The letters a further mount may take, as on the other platform: A and B
// were the floppy drives, C is the system drive.
constexpr char kFirstExtraLetter = 'D';
constexpr char kLastLetter = 'Z';

// The block major number of SCSI CD-ROM drives (Documentation/admin-guide/devices.txt).
constexpr unsigned kScsiCdRomMajor = 11;

// File systems that hold no user files: kernel interfaces and mount plumbing.
constexpr std::array<std::string_view, 24> kPseudoFileSystems = {
    "proc",      "sysfs",       "devtmpfs",        "devpts",     "cgroup",
    "cgroup2",   "securityfs",  "pstore",          "debugfs",    "tracefs",
    "bpf",       "mqueue",      "hugetlbfs",       "configfs",   "fusectl",
    "autofs",    "binfmt_misc", "efivarfs",        "rpc_pipefs", "nsfs",
    "selinuxfs", "nfsd",        "fuse.gvfsd-fuse", "fuse.portal"};

// File systems whose files live on another machine.
constexpr std::array<std::string_view, 13> kNetworkFileSystems = {
    "nfs",        "nfs4",  "cifs",        "smb3", "smbfs",     "ncpfs",         "afs",
    "fuse.sshfs", "davfs", "fuse.davfs2", "ceph", "glusterfs", "fuse.glusterfs"};

constexpr std::array<std::string_view, 2> kMemoryFileSystems = {"tmpfs", "ramfs"};

// Folders whose whole subtree is the system's (mounts below them get no
// letter), and folders that are part of the system tree themselves while
// what is mounted below them may be the user's (a share under ~/mnt).
constexpr std::array<std::string_view, 10> kSystemTrees = {
    "/proc", "/sys", "/dev", "/run", "/boot", "/efi", "/snap", "/usr", "/var", "/tmp"};
constexpr std::array<std::string_view, 5> kSystemFolders = {"/home", "/opt", "/srv", "/root",
                                                            "/etc"};
// Where desktops mount removable media for a user; it lies inside /run.
constexpr std::string_view kRemovableMediaTree = "/run/media";

template <size_t N>
bool OneOf(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// path is tree or lies below it.
bool IsWithin(std::string_view path, std::string_view tree) {
    if (tree == "/") {
        return !path.empty() && path[0] == '/';
    }
    return path.size() >= tree.size() && path.compare(0, tree.size(), tree) == 0 &&
           (path.size() == tree.size() || path[tree.size()] == '/');
}

bool IsSystemMountPoint(std::string_view mountPoint) {
    if (IsWithin(mountPoint, kRemovableMediaTree) && mountPoint != kRemovableMediaTree) {
        return false;
    }
    for (std::string_view tree : kSystemTrees) {
        if (IsWithin(mountPoint, tree)) {
            return true;
        }
    }
    return OneOf(kSystemFolders, mountPoint);
}

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

struct MountLine {
    std::string devNumber;  // "major:minor"
    std::string mountPoint;
    std::string fsType;
    std::string source;
};

// Fields: id, parent id, major:minor, root, mount point, options, optional
// fields up to "-", type, source, super options.
std::optional<MountLine> ParseMountLine(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string f; in >> f;) {
        fields.push_back(std::move(f));
    }
    auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 ||
        fields.end() - dash < 3) {
        return std::nullopt;
    }
    MountLine m;
    m.devNumber = fields[2];
    m.mountPoint = UnescapeMountField(fields[4]);
    m.fsType = *(dash + 1);
    m.source = UnescapeMountField(*(dash + 2));
    return m;
}

// udev writes unsafe bytes of a label as "\xHH".
std::string UnescapeUdevName(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
            out.push_back(
                static_cast<char>(std::stoi(std::string(name.substr(i + 2, 2)), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(name[i]);
        }
    }
    return out;
}

class DeviceProbe {
  public:
    explicit DeviceProbe(const DriveProbeRoots& roots) : roots_(roots) { LoadLabels(); }

    DriveType TypeOf(const MountLine& m) const {
        if (OneOf(kNetworkFileSystems, m.fsType)) {
            return DriveType::kNetwork;
        }
        if (OneOf(kMemoryFileSystems, m.fsType)) {
            return DriveType::kRamDisk;
        }
        const size_t colon = m.devNumber.find(':');
        if (colon != std::string::npos &&
            std::strtoul(m.devNumber.c_str(), nullptr, 10) == kScsiCdRomMajor) {
            return DriveType::kCdRom;
        }
        const std::string device = roots_.sysDevBlock + "/" + m.devNumber;
        // A partition's removable flag is its disk's, one folder up.
        const bool partition = access((device + "/partition").c_str(), F_OK) == 0;
        const std::string removable =
            ReadSmallFile(device + (partition ? "/../removable" : "/removable"));
        return removable == "1" ? DriveType::kRemovable : DriveType::kFixed;
    }

    std::string LabelOf(const MountLine& m) const {
        char resolved[PATH_MAX];
        if (m.source.empty() || m.source[0] != '/' || !realpath(m.source.c_str(), resolved)) {
            return {};
        }
        for (const auto& [device, label] : labels_) {
            if (device == resolved) {
                return label;
            }
        }
        return {};
    }

  private:
    void LoadLabels() {
        DIR* dir = opendir(roots_.byLabel.c_str());
        if (!dir) {
            return;
        }
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            char resolved[PATH_MAX];
            if (name == "." || name == ".." ||
                !realpath((roots_.byLabel + "/" + name).c_str(), resolved)) {
                continue;
            }
            labels_.emplace_back(resolved, UnescapeUdevName(name));
        }
        closedir(dir);
    }

    const DriveProbeRoots& roots_;
    std::vector<std::pair<std::string, std::string>> labels_;  // device path, label
};

std::mutex g_testMutex;
std::optional<DriveTable> g_testTable;

}  // namespace

std::string UnescapeMountField(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

DriveTable DriveTable::FromMountInfo(std::string_view mountInfo, const DriveProbeRoots& roots) {
    DeviceProbe probe(roots);
    std::vector<Drive> drives;
    Drive system;
    system.letter = 'C';
    system.mountPoint = "/";
    std::vector<Drive> extra;
    std::istringstream in{std::string(mountInfo)};
    for (std::string line; std::getline(in, line);) {
        auto m = ParseMountLine(line);
        if (!m || OneOf(kPseudoFileSystems, m->fsType)) {
            continue;
        }
        if (m->mountPoint == "/") {
            system.type = probe.TypeOf(*m);
            system.label = probe.LabelOf(*m);
            continue;
        }
        if (m->mountPoint.empty() || m->mountPoint[0] != '/' || IsSystemMountPoint(m->mountPoint)) {
            continue;
        }
        Drive d;
        d.mountPoint = m->mountPoint;
        d.type = probe.TypeOf(*m);
        d.label = probe.LabelOf(*m);
        // A later mount on the same folder hides the earlier one.
        auto same = std::find_if(extra.begin(), extra.end(),
                                 [&](const Drive& e) { return e.mountPoint == d.mountPoint; });
        if (same != extra.end()) {
            extra.erase(same);
        }
        extra.push_back(std::move(d));
    }
    drives.push_back(std::move(system));
    char letter = kFirstExtraLetter;
    for (Drive& d : extra) {
        if (letter > kLastLetter) {
            break;
        }
        d.letter = letter++;
        drives.push_back(std::move(d));
    }
    return DriveTable(std::move(drives));
}

const Drive* DriveTable::Find(char letter) const {
    for (const Drive& d : drives_) {
        if (d.letter == letter) {
            return &d;
        }
    }
    return nullptr;
}

std::optional<std::string> DriveTable::ToNative(std::string_view drivePath) const {
    if (drivePath.size() < 3 || drivePath[1] != ':' || drivePath[2] != '\\') {
        return std::nullopt;
    }
    const Drive* d = Find(drivePath[0]);
    if (!d) {
        return std::nullopt;
    }
    std::string rest(drivePath.substr(3));
    std::replace(rest.begin(), rest.end(), '\\', '/');
    if (rest.empty()) {
        return d->mountPoint;
    }
    return d->mountPoint == "/" ? "/" + rest : d->mountPoint + "/" + rest;
}

std::optional<std::string> DriveTable::ToDrivePath(std::string_view nativePath) const {
    const Drive* best = nullptr;
    for (const Drive& d : drives_) {
        if (IsWithin(nativePath, d.mountPoint) &&
            (!best || d.mountPoint.size() > best->mountPoint.size())) {
            best = &d;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    std::string out{best->letter, ':', '\\'};
    std::string_view rest =
        nativePath.substr(best->mountPoint == "/" ? 1 : best->mountPoint.size());
    bool first = true;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty()) {
            continue;
        }
        if (part == "." || part == ".." || part.find('\\') != std::string_view::npos) {
            return std::nullopt;
        }
        if (!first) {
            out.push_back('\\');
        }
        out.append(part);
        first = false;
    }
    return out;
}

DriveTable CurrentDriveTable() {
    {
        std::lock_guard<std::mutex> lock(g_testMutex);
        if (g_testTable) {
            return *g_testTable;
        }
    }
    std::ifstream in("/proc/self/mountinfo");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return DriveTable::FromMountInfo(text);
}

void SetDriveTableForTesting(std::optional<DriveTable> table) {
    std::lock_guard<std::mutex> lock(g_testMutex);
    g_testTable = std::move(table);
}

}  // namespace marlune::platform
