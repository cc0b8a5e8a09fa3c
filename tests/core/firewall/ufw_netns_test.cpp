// The host's firewall rules through a real ufw, in network namespaces of the
// test's own: a host namespace with a deny-by-default ufw (its configuration
// a private copy, mounted over /etc/ufw in a mount namespace of its own) and
// a peer namespace that probes the host's port over TCP and UDP.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/direct/direct_config.h"
#include "core/firewall/firewall_rules.h"
#include "tests/core/firewall/ufw_namespace.h"

namespace marlune {
namespace {

using testing_support::Capture;
using testing_support::kUfwHostAddress;
using testing_support::Sh;

bool UdpEchoes(const std::string& peer, uint16_t port) {
    const std::string udp =
        "import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(1); "
        "s.sendto(b'ping', ('" +
        std::string(kUfwHostAddress) + "', " + std::to_string(port) +
        ")); d, _ = s.recvfrom(64); exit(0 if d == b'ping' else 1)";
    return Sh("ip netns exec " + peer + " python3 -c \"" + udp + "\"") == 0;
}

// What the child in the host namespace saw, one letter per probe: the
// Direct port over TCP and UDP, the last media port, and the port just
// after the media range.
std::string ProbeFrom(const std::string& peer, uint16_t port, const MediaPortRange& media) {
    const std::string tcp = "import socket; socket.create_connection(('" +
                            std::string(kUfwHostAddress) + "', " + std::to_string(port) +
                            "), timeout=1)";
    const uint16_t last = static_cast<uint16_t>(media.first + media.count - 1);
    std::string seen;
    seen += Sh("ip netns exec " + peer + " python3 -c \"" + tcp + "\"") == 0 ? "T" : "t";
    seen += UdpEchoes(peer, port) ? "U" : "u";
    seen += UdpEchoes(peer, last) ? "M" : "m";
    seen += UdpEchoes(peer, static_cast<uint16_t>(last + 1)) ? "X" : "x";
    return seen;
}

// A UDP socket on the port that echoes what it receives, until shut down.
class UdpEcho {
  public:
    explicit UdpEcho(uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        ok = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        thread_ = std::thread([fd = fd_] {
            char buf[64];
            sockaddr_in from{};
            for (;;) {
                socklen_t fl = sizeof from;
                const ssize_t n =
                    recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
                if (n <= 0)
                    return;
                sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
            }
        });
    }
    ~UdpEcho() {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    bool ok = false;

  private:
    int fd_;
    std::thread thread_;
};

// The host's side, in a child process that has entered the namespaces:
// listeners on one port for both protocols, then the rules made and removed.
std::string HostSide(const std::string& host, const std::string& peer,
                     const testing_support::UfwConfigCopy& config) {
    if (std::string failed = testing_support::EnterDenyByDefaultUfw(host, config); !failed.empty())
        return failed;

    const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    socklen_t len = sizeof addr;
    if (bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(tcp, 8) != 0 ||
        getsockname(tcp, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return "bind";
    const uint16_t port = ntohs(addr.sin_port);
    DirectConfig direct = LoadDirectConfig();
    direct.port = port;
    direct.mediaPort = 0;
    const MediaPortRange media = DirectMediaPorts(direct);
    const uint16_t last = static_cast<uint16_t>(media.first + media.count - 1);
    UdpEcho directEcho(port), lastMedia(last), pastMedia(static_cast<uint16_t>(last + 1));
    if (!directEcho.ok || !lastMedia.ok || !pastMedia.ok)
        return "bind";

    std::string report = ProbeFrom(peer, port, media) + " ";
    std::vector<std::string> blocking;
    Sh("ufw deny 22/tcp");
    report += EnsureFirewallRules(port, &blocking) ? "E" : "e";
    const std::string added = Capture("ufw show added");
    report += EnsureFirewallRules(port, nullptr) && Capture("ufw show added") == added ? "S" : "s";
    report += added.find("ufw allow " + std::to_string(port) + "/tcp comment 'Marlune (TCP)'") !=
                          std::string::npos &&
                      added.find("ufw allow " + std::to_string(port) +
                                 "/udp comment 'Marlune (UDP)'") != std::string::npos &&
                      added.find("ufw allow " + media.Spec() + "/udp comment 'Marlune (media)'") !=
                          std::string::npos
                  ? "A"
                  : "a";
    report += blocking.empty() ? "b" : "B";
    report += " " + ProbeFrom(peer, port, media) + " ";
    report += RemoveFirewallRules() ? "R" : "r";
    report += Capture("ufw show added").find("Marlune") == std::string::npos ? "G" : "g";
    report += " " + ProbeFrom(peer, port, media);
    return report;
}

TEST(UfwInNamespace, ProbesPassOnlyWhileTheRulesAreThere) {
    if (std::string why = testing_support::UfwUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    testing_support::NamespacePair ns("");
    ASSERT_TRUE(ns.ok) << "could not make the namespaces";
    testing_support::UfwConfigCopy config;
    ASSERT_TRUE(config.ok) << "could not copy ufw's configuration";
    const std::string report =
        testing_support::InChildProcess([&] { return HostSide(ns.host, ns.peer, config); });
    // Before: all refused. Ensure: made, stable on a second run, the rules
    // as ufw shows them, the administrator's deny rule for another port not
    // reported. After: the Direct port and the media range pass, the port
    // past the range does not. Remove: done, gone, all refused again.
    EXPECT_EQ(report, "tumx ESAb TUMx RG tumx");
}

}  // namespace
}  // namespace marlune
