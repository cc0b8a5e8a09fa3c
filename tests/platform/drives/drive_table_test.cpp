#include "platform/drives/drive_table.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/testing/temp_dir.h"

namespace marlune::platform {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::WriteFile;

// A sysfs and a by-label folder of its own: disk sda (fixed) with sda1,
// disk sdb (removable) with sdb1 labelled "STICK", and the devices those
// labels point at.
class DriveProbeFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        roots_.sysDevBlock = dir_ / "sys/dev/block";
        roots_.byLabel = dir_ / "by-label";
        fs::create_directories(roots_.sysDevBlock);
        fs::create_directories(roots_.byLabel);
        fs::create_directories(dir_ / "dev");
        Disk("sda", "8:0", "8:1", "0");
        Disk("sdb", "8:16", "8:17", "1");
        for (const char* device : {"sda1", "sdb1", "root"}) {
            ASSERT_TRUE(WriteFile(dir_ / ("dev/" + std::string(device)), ""));
        }
        fs::create_symlink(dir_ / "dev/sdb1", roots_.byLabel + "/STICK");
        fs::create_symlink(dir_ / "dev/root", roots_.byLabel + "/My\\x20System");
    }

    void Disk(const std::string& name, const std::string& disk, const std::string& part,
              const char* removable) {
        const std::string d = dir_ / ("sys/devices/" + name);
        fs::create_directories(d + "/" + name + "1");
        ASSERT_TRUE(WriteFile(d + "/removable", std::string(removable) + "\n"));
        ASSERT_TRUE(WriteFile(d + "/" + name + "1/partition", "1\n"));
        fs::create_symlink(d, roots_.sysDevBlock + "/" + disk);
        fs::create_symlink(d + "/" + name + "1", roots_.sysDevBlock + "/" + part);
    }

    std::string Line(int id, const std::string& dev, const std::string& mountPoint,
                     const std::string& type, const std::string& source) {
        return std::to_string(id) + " 1 " + dev + " / " + mountPoint + " rw,relatime shared:1 - " +
               type + " " + source + " rw\n";
    }

    TempDir dir_;
    DriveProbeRoots roots_;
};

TEST_F(DriveProbeFixture, MountsBecomeLetteredDrives) {
    const std::string dev = dir_ / "dev";
    std::string info;
    info += Line(20, "0:20", "/proc", "proc", "proc");
    info += Line(21, "254:0", "/", "ext4", dev + "/root");
    info += Line(22, "0:21", "/sys", "sysfs", "sysfs");
    info += Line(23, "0:22", "/dev/shm", "tmpfs", "tmpfs");
    info += Line(24, "0:23", "/run/user/1000", "tmpfs", "tmpfs");
    info += Line(25, "8:1", "/boot", "vfat", dev + "/sda1");
    info += Line(26, "8:1", "/home", "ext4", dev + "/sda1");
    info += Line(27, "8:1", "/mnt/data", "ext4", dev + "/sda1");
    info += Line(28, "8:17", "/run/media/u/STICK", "vfat", dev + "/sdb1");
    info += Line(29, "0:50", "/mnt/nas", "nfs4", "server:/export");
    info += Line(30, "11:0", "/media/cd", "iso9660", "/dev/sr0");
    info += Line(31, "0:24", "/mnt/ram", "tmpfs", "tmpfs");
    info += Line(32, "0:51", "/home/u/share", "cifs", "//server/share");
    info += Line(33, "8:1", "/mnt/with\\040space", "ext4", dev + "/sda1");
    info += Line(34, "8:17", "/mnt/data", "vfat", dev + "/sdb1");  // hides the first /mnt/data
    info += "not a mount line\n";
    const DriveTable table = DriveTable::FromMountInfo(info, roots_);

    struct Row {
        char letter;
        const char* mountPoint;
        DriveType type;
        const char* label;
    } rows[] = {
        {'C', "/", DriveType::kFixed, "My System"},
        {'D', "/run/media/u/STICK", DriveType::kRemovable, "STICK"},
        {'E', "/mnt/nas", DriveType::kNetwork, ""},
        {'F', "/media/cd", DriveType::kCdRom, ""},
        {'G', "/mnt/ram", DriveType::kRamDisk, ""},
        {'H', "/home/u/share", DriveType::kNetwork, ""},
        {'I', "/mnt/with space", DriveType::kFixed, ""},
        {'J', "/mnt/data", DriveType::kRemovable, "STICK"},
    };
    ASSERT_EQ(table.drives().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Drive& d = table.drives()[i];
        EXPECT_EQ(d.letter, rows[i].letter) << i;
        EXPECT_EQ(d.mountPoint, rows[i].mountPoint) << i;
        EXPECT_EQ(d.type, rows[i].type) << rows[i].mountPoint;
        EXPECT_EQ(d.label, rows[i].label) << rows[i].mountPoint;
    }
}

TEST_F(DriveProbeFixture, LettersEndAtZ) {
    std::string info = Line(1, "254:0", "/", "ext4", "/dev/vda");
    for (int i = 0; i < 30; ++i) {
        info += Line(100 + i, "0:99", "/mnt/m" + std::to_string(i), "tmpfs", "tmpfs");
    }
    const DriveTable table = DriveTable::FromMountInfo(info, roots_);
    ASSERT_EQ(table.drives().size(), 24u);  // C and D..Z
    EXPECT_EQ(table.drives().back().letter, 'Z');
    EXPECT_EQ(table.drives().back().mountPoint, "/mnt/m22");
}

TEST(DriveTable, PathsBothWays) {
    const DriveTable table({{'C', "/", DriveType::kFixed, ""},
                            {'D', "/mnt/data", DriveType::kFixed, ""},
                            {'E', "/mnt/data/inner", DriveType::kFixed, ""}});
    EXPECT_EQ(table.ToNative("C:\\"), "/");
    EXPECT_EQ(table.ToNative("C:\\a\\b"), "/a/b");
    EXPECT_EQ(table.ToNative("D:\\"), "/mnt/data");
    EXPECT_EQ(table.ToNative("D:\\x"), "/mnt/data/x");
    EXPECT_FALSE(table.ToNative("Z:\\"));
    EXPECT_EQ(table.ToDrivePath("/"), "C:\\");
    EXPECT_EQ(table.ToDrivePath("/mnt/data/x/y"), "D:\\x\\y");
    EXPECT_EQ(table.ToDrivePath("/mnt/data/inner/z"), "E:\\z");
    EXPECT_EQ(table.ToDrivePath("/mnt/database"), "C:\\mnt\\database");
    EXPECT_EQ(table.ToDrivePath("/mnt//data/"), "C:\\mnt\\data");
    EXPECT_FALSE(table.ToDrivePath("/a\\b"));
    EXPECT_FALSE(table.ToDrivePath("/a/../b"));
    EXPECT_FALSE(table.ToDrivePath("relative"));
}

TEST(DriveTable, UnescapesMountFields) {
    EXPECT_EQ(UnescapeMountField("/a\\040b\\011c\\134d\\012"), "/a b\tc\\d\n");
    EXPECT_EQ(UnescapeMountField("/a\\04"), "/a\\04");
    EXPECT_EQ(UnescapeMountField("/a\\999"), "/a\\999");
}

// The real table of a private mount namespace with an ext4 image mounted
// below /mnt: the image is the next drive after the system drive.
TEST(DriveTable, ThisMachinesMountsInAPrivateNamespace) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting needs root";
    }
    TempDir dir;
    const std::string image = dir / "disk.img";
    const std::string mountPoint = dir / "mnt";
    fs::create_directories(mountPoint);
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "no private mount namespace here";
    }
    const DriveTable before = CurrentDriveTable();
    ASSERT_FALSE(before.drives().empty());
    EXPECT_EQ(before.drives()[0].letter, 'C');
    EXPECT_EQ(before.drives()[0].mountPoint, "/");
    if (std::system(("truncate -s 8M " + image + " && mkfs.ext4 -q -L Data " + image +
                     " && mount -o loop " + image + " " + mountPoint + " 2>/dev/null")
                        .c_str()) != 0) {
        GTEST_SKIP() << "no loop devices here";
    }
    // The temporary folder lies in /tmp, a system tree. A RAM disk of this
    // namespace over /mnt (a drive itself) gets a folder for the image, so
    // that the image becomes a drive too; the machine's own /mnt is never
    // touched.
    ASSERT_EQ(mount("tmpfs", "/mnt", "tmpfs", 0, "size=1m"), 0);
    const std::string visible = "/mnt/disk";
    fs::create_directories(visible);
    ASSERT_EQ(mount(mountPoint.c_str(), visible.c_str(), nullptr, MS_MOVE, nullptr), 0);
    const DriveTable after = CurrentDriveTable();
    ASSERT_EQ(after.drives().size(), before.drives().size() + 2);
    auto byMountPoint = [&](const std::string& path) {
        auto it = std::find_if(after.drives().begin(), after.drives().end(),
                               [&](const Drive& d) { return d.mountPoint == path; });
        return it == after.drives().end() ? Drive{'?', "", DriveType::kFixed, ""} : *it;
    };
    EXPECT_EQ(byMountPoint("/mnt").type, DriveType::kRamDisk);
    const Drive disk = byMountPoint(visible);
    ASSERT_NE(disk.letter, '?');
    EXPECT_EQ(disk.type, DriveType::kFixed);
    EXPECT_EQ(after.ToNative(std::string{disk.letter} + ":\\x"), visible + "/x");
    EXPECT_EQ(after.ToDrivePath(visible + "/y"), std::string{disk.letter} + ":\\y");
}

}  // namespace
}  // namespace marlune::platform
