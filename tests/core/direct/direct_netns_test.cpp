// Direct addresses of a machine with known adapters: the test builds a
// network namespace with veth pairs on documentation addresses and runs the
// enumeration inside it (through "ip netns exec", which also gives the
// namespace its own sysfs).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/direct/direct_addresses.h"
#include "tests/testing/temp_dir.h"

namespace marlune {

namespace {

// Serves two purposes: that the variable is set marks the child process, and its value is the path
// of the report the child writes.
constexpr const char* kChildFlag = "MARLUNE_DIRECT_NETNS_CHILD";

// readlink does not end the text with a null byte, so the string is built from the returned
// length. A failure gives an empty path.
std::string SelfPath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Owns one network namespace for its lifetime: the constructor creates it, the destructor deletes
// it, and ok() tells whether there is one to use.
class Namespace {
  public:
    Namespace() {
        std::random_device rd;
        // The process id and a random number keep runs at the same time from choosing the same
        // name.
        name_ = "marlune-direct-" + std::to_string(getpid()) + "-" + std::to_string(rd() % 100000);
        ok_ = Run("ip netns add " + name_);
    }
    ~Namespace() {
        // If the add failed, perhaps because the name was taken, the namespace is not ours and
        // must not be deleted.
        if (ok_) {
            Run("ip netns del " + name_);
        }
    }
    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }
    bool In(const std::string& command) { return Run("ip -n " + name_ + " " + command); }

  private:
    // The command goes through a shell with its output thrown away. A non-zero exit and a failure
    // to start both count as false.
    static bool Run(const std::string& command) {
        return system((command + " >/dev/null 2>&1").c_str()) == 0;
    }
    std::string name_;
    bool ok_ = false;
};

// Runs inside the namespace only: prints what the enumeration sees.
TEST(DirectNetns, ChildPrintsAddresses) {
    // A skipped test does not make the program fail, so a child that lost the variable would still
    // exit with 0. The parent notices through the line count of the report.
    if (!getenv(kChildFlag)) {
        GTEST_SKIP() << "runs only inside the namespace of DirectNetns.AddressesLabelsAndOrder";
    }
    // The results go to a file because the parent discards the child's standard output, where
    // gtest also prints its own progress.
    std::ofstream out(getenv(kChildFlag));
    for (const DirectAddress& d : EnumerateDirectAddresses()) {
        out << d.interface << "|" << d.address << "|" << d.label << "|" << d.rank << "\n";
    }
    DirectConfig config;
    config.enabled = true;
    config.lan = true;
    config.port = 8444;
    // The leading zeros must reach the URLs unchanged, which they would not if the code were
    // handled as a number.
    config.token = "000042";
    JsonValue status = JsonMakeObject();
    DirectStatusJson(status, config, "", true);
    out << "STATUS " << JsonToString(status, false) << "\n";
    out << "SELECT " << SelectDirectHostAddress("", "198.51.100.200") << "\n";
}

TEST(DirectNetns, AddressesLabelsAndOrder) {
    if (getenv(kChildFlag)) {
        GTEST_SKIP();
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "network namespaces need root";
    }
    Namespace ns;
    if (!ns.ok()) {
        GTEST_SKIP() << "cannot create a network namespace here";
    }
    // Pairs are made in this order, so the kernel lists eth-a, eth-b, wg0,
    // dup0, down0, down1 after lo.
    ASSERT_TRUE(ns.In("link add eth-a type veth peer name eth-b"));
    ASSERT_TRUE(ns.In("link add wg0 type veth peer name dup0"));
    ASSERT_TRUE(ns.In("link add down0 type veth peer name down1"));
    // down0 and down1 are left out on purpose. down0 gets an address below, which must be missing
    // from the report because the link is not up.
    for (const char* dev : {"lo", "eth-a", "eth-b", "wg0", "dup0"}) {
        ASSERT_TRUE(ns.In(std::string("link set ") + dev + " up"));
    }
    ASSERT_TRUE(ns.In("addr add 198.51.100.7/24 dev eth-a"));
    ASSERT_TRUE(ns.In("addr add 192.0.2.10/24 dev eth-a"));
    ASSERT_TRUE(ns.In("addr add 198.51.100.8/24 dev eth-b"));
    ASSERT_TRUE(ns.In("addr add 203.0.113.5/24 dev wg0"));
    // The same address as on eth-a: the report must hold it once, under eth-a, which the kernel
    // lists earlier.
    ASSERT_TRUE(ns.In("addr add 192.0.2.10/32 dev dup0"));
    ASSERT_TRUE(ns.In("addr add 203.0.113.99/24 dev down0"));

    testing_support::TempDir dir;
    const std::string report = dir / "report";
    // The filter selects the child test alone. The variable also makes this test skip itself in
    // the child, so it cannot start itself over and over.
    const std::string cmd = "ip netns exec " + ns.name() + " env " + kChildFlag + "=" + report +
                            " '" + SelfPath() +
                            "' --gtest_filter=DirectNetns.ChildPrintsAddresses >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::istringstream in(testing_support::ReadFile(report));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // The two escaped bytes are the UTF-8 form of the middle dot between the name and the address
    // in a label.
    const std::string dot = " \xc2\xb7 ";
    const std::vector<std::string> expected = {
        "wg0|203.0.113.5|VPN" + dot + "203.0.113.5|2",
        "eth-a|192.0.2.10|eth-a" + dot + "192.0.2.10|4",
        "eth-a|198.51.100.7|eth-a" + dot + "198.51.100.7|4",
        "eth-b|198.51.100.8|eth-b" + dot + "198.51.100.8|4",
    };
    // The two further lines are STATUS and SELECT. The check is fatal because the code below
    // indexes into the lines.
    ASSERT_EQ(lines.size(), expected.size() + 2) << testing_support::ReadFile(report);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[i], expected[i]);
    }
    const std::string status = lines[expected.size()];
    // With no private LAN address present, the VPN address has the lowest rank, 2, so it supplies
    // the main URL. The code appears in shareUrl but not in url.
    EXPECT_NE(status.find("\"url\":\"http://203.0.113.5:8444\",\"shareUrl\":\"http://"
                          "203.0.113.5:8444/?token=000042\""),
              std::string::npos)
        << status;
    EXPECT_NE(
        status.find("\"urls\":[\"http://203.0.113.5:8444/?token=000042\",\"http://192.0.2.10:8444/"
                    "?token=000042\",\"http://198.51.100.7:8444/?token=000042\",\"http://"
                    "198.51.100.8:8444/?token=000042\"]"),
        std::string::npos)
        << status;
    EXPECT_EQ(lines.back(), "SELECT 198.51.100.7");
}

}  // namespace

}  // namespace marlune
