// The host's firewall rules through a real ufw, in network namespaces of the
// test's own: a host namespace with a deny-by-default ufw (its configuration
// a private copy, mounted over /etc/ufw in a mount namespace of its own) and
// a peer namespace that probes the host's port over TCP and UDP.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "core/direct/direct_config.h"
#include "core/firewall/firewall_rules.h"
#include "tests/testing/temp_dir.h"

namespace marlune {
namespace {

constexpr char kHostAddress[] = "10.77.0.1";

int Sh(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str());
}

std::string Capture(const std::string& cmd) {
    return testing_support::RunCommand(cmd + " 2>/dev/null");
}

// Two namespaces joined by a veth pair, removed again at the end.
class NamespacePair {
  public:
    NamespacePair() {
        const std::string id = std::to_string(getpid());
        host = "mfw" + id + "h";
        peer = "mfw" + id + "p";
        const std::string vh = "mv" + id + "h", vp = "mv" + id + "p";
        ok = Sh("ip netns add " + host) == 0 && Sh("ip netns add " + peer) == 0 &&
             Sh("ip link add " + vh + " type veth peer name " + vp) == 0 &&
             Sh("ip link set " + vh + " netns " + host) == 0 &&
             Sh("ip link set " + vp + " netns " + peer) == 0 &&
             Sh("ip -n " + host + " addr add " + kHostAddress + "/24 dev " + vh) == 0 &&
             Sh("ip -n " + peer + " addr add 10.77.0.2/24 dev " + vp) == 0 &&
             Sh("ip -n " + host + " link set " + vh + " up") == 0 &&
             Sh("ip -n " + peer + " link set " + vp + " up") == 0 &&
             Sh("ip -n " + host + " link set lo up") == 0;
    }
    ~NamespacePair() {
        Sh("ip netns del " + host);
        Sh("ip netns del " + peer);
    }
    std::string host, peer;
    bool ok = false;
};

bool UdpEchoes(const std::string& peer, uint16_t port) {
    const std::string udp =
        "import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(1); "
        "s.sendto(b'ping', ('" +
        std::string(kHostAddress) + "', " + std::to_string(port) +
        ")); d, _ = s.recvfrom(64); exit(0 if d == b'ping' else 1)";
    return Sh("ip netns exec " + peer + " python3 -c \"" + udp + "\"") == 0;
}

// What the child in the host namespace saw, one letter per probe: the
// Direct port over TCP and UDP, the last media port, and the port just
// after the media range.
std::string ProbeFrom(const std::string& peer, uint16_t port, const MediaPortRange& media) {
    const std::string tcp = "import socket; socket.create_connection(('" +
                            std::string(kHostAddress) + "', " + std::to_string(port) +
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
std::string HostSide(const std::string& host, const std::string& peer, const std::string& config) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount((config + "/ufw").c_str(), "/etc/ufw", nullptr, MS_BIND, nullptr) != 0 ||
        mount((config + "/default-ufw").c_str(), "/etc/default/ufw", nullptr, MS_BIND, nullptr) !=
            0)
        return "mount";
    const int ns = open(("/run/netns/" + host).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
        return "setns";
    close(ns);
    if (Sh("ufw --force reset") != 0 || Sh("ufw default deny incoming") != 0 ||
        Sh("ufw --force enable") != 0)
        return "ufw";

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
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    if (access("/usr/sbin/ufw", X_OK) != 0 || Sh("command -v iptables") != 0)
        GTEST_SKIP() << "ufw is not installed (scripts/setup installs it)";
    NamespacePair ns;
    ASSERT_TRUE(ns.ok) << "could not make the namespaces";
    testing_support::TempDir config;
    ASSERT_EQ(Sh("cp -a /etc/ufw " + config / "ufw"), 0);
    ASSERT_EQ(Sh("cp /etc/default/ufw " + config / "default-ufw"), 0);
    // The namespace's kernel settings stay as they are.
    ASSERT_EQ(Sh("sed -i 's|^IPT_SYSCTL=.*|IPT_SYSCTL=/dev/null|' " + config / "default-ufw"), 0);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        const std::string report = HostSide(ns.host, ns.peer, config.path());
        (void)!write(fds[1], report.data(), report.size());
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        report.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Before: all refused. Ensure: made, stable on a second run, the rules
    // as ufw shows them, the administrator's deny rule for another port not
    // reported. After: the Direct port and the media range pass, the port
    // past the range does not. Remove: done, gone, all refused again.
    EXPECT_EQ(report, "tumx ESAb TUMx RG tumx");
}

}  // namespace
}  // namespace marlune
