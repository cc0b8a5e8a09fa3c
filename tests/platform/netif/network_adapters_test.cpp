#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/netif/network_adapters.h"
#include "tests/testing/temp_dir.h"

namespace marlune {

using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// One adapter folder as the kernel lays it out: its ARP hardware type in
// "type" (absent when empty) and the sub-folders it holds.
struct Adapter {
    const char* name;
    std::string type;
    std::vector<std::string> subfolders;
    uint32_t want;
};

TEST(InterfaceTypeFromSysfs, MapsHardwareTypesToInterfaceTypes) {
    TempDir dir;
    const std::string root = dir / "class/net";
    const Adapter cases[] = {
        {"lo", "772\n", {}, platform::kIfTypeSoftwareLoopback},
        {"eth0", "1\n", {}, platform::kIfTypeEthernet},
        {"wlan0", "1\n", {"wireless"}, platform::kIfTypeWifi},
        {"wlp2s0", "1\n", {"phy80211"}, platform::kIfTypeWifi},
        {"veth-no-radio", "1\n", {"statistics", "queues"}, platform::kIfTypeEthernet},
        {"tun0", "65534\n", {}, platform::kIfTypeTunnel},
        {"wg0", "65534\n", {}, platform::kIfTypeTunnel},
        {"ipip0", "768\n", {}, platform::kIfTypeTunnel},
        {"ip6tnl0", "769\n", {}, platform::kIfTypeTunnel},
        {"sit0", "776\n", {}, platform::kIfTypeTunnel},
        {"gre0", "778\n", {}, platform::kIfTypeTunnel},
        {"ip6gre0", "823\n", {}, platform::kIfTypeTunnel},
        // A loopback or tunnel never counts as Wi-Fi, whatever it holds.
        {"tun-radio", "65534\n", {"wireless"}, platform::kIfTypeTunnel},
        {"ppp0", "512\n", {}, platform::kIfTypeOther},
        {"can0", "280\n", {}, platform::kIfTypeOther},
        {"garbled", "ether\n", {}, platform::kIfTypeOther},
        {"empty-type", "\n", {}, platform::kIfTypeOther},
        {"no-type", "", {"wireless"}, platform::kIfTypeOther},
    };
    for (const Adapter& a : cases) {
        const std::string folder = root + "/" + a.name;
        ASSERT_TRUE(std::filesystem::create_directories(folder)) << a.name;
        if (!a.type.empty()) {
            ASSERT_TRUE(WriteFile(folder + "/type", a.type)) << a.name;
        }
        for (const std::string& sub : a.subfolders) {
            ASSERT_TRUE(std::filesystem::create_directory(folder + "/" + sub)) << a.name;
        }
    }
    for (const Adapter& a : cases) {
        EXPECT_EQ(platform::InterfaceTypeFromSysfs(root, a.name), a.want) << a.name;
    }
    EXPECT_EQ(platform::InterfaceTypeFromSysfs(root, "missing"), platform::kIfTypeOther);
    EXPECT_EQ(platform::InterfaceTypeFromSysfs(dir / "nowhere", "eth0"), platform::kIfTypeOther);
}

// An adapter name comes from the kernel, but it is joined to a path: names
// that would leave the root read nothing, even where a type file waits.
TEST(InterfaceTypeFromSysfs, NamesThatLeaveTheRootReadNothing) {
    TempDir dir;
    const std::string root = dir / "class/net";
    ASSERT_TRUE(std::filesystem::create_directories(root + "/eth0/nested"));
    ASSERT_TRUE(WriteFile(dir / "class/type", "1\n"));
    ASSERT_TRUE(WriteFile(root + "/type", "1\n"));
    ASSERT_TRUE(WriteFile(root + "/eth0/nested/type", "1\n"));
    for (const char* name : {"", ".", "..", "eth0/nested", "../net"}) {
        EXPECT_EQ(platform::InterfaceTypeFromSysfs(root, name), platform::kIfTypeOther)
            << "'" << name << "'";
    }
}

// The real kernel's folder: every Linux machine has its loopback adapter.
TEST(InterfaceTypeFromSysfs, RealLoopbackAdapter) {
    if (!std::filesystem::exists("/sys/class/net/lo/type")) {
        GTEST_SKIP() << "no sysfs here";
    }
    EXPECT_EQ(platform::InterfaceTypeFromSysfs("/sys/class/net", "lo"),
              platform::kIfTypeSoftwareLoopback);
}

}  // namespace

}  // namespace marlune
