/*
 * Drives the ip and ufw commands through the shell to run a firewall in throwaway network
 * namespaces. The namespace pair and the configuration copy are made first and report success in
 * their ok flags; a forked child then mounts the copy, enters the host namespace and enables ufw.
 * The mounts go with the child, while the firewall rules stay in the network namespace until the
 * pair is destroyed.
 */
#include "tests/core/firewall/ufw_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace marlune::testing_support {

// The result is the wait status from std::system, in which exit code 1 shows up as 256, so compare
// it with 0 only.
int Sh(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str());
}

std::string Capture(const std::string& cmd) {
    return RunCommand(cmd + " 2>/dev/null");
}

std::string UfwUnavailable() {
    if (geteuid() != 0)
        return "network namespaces need root";
    if (access("/usr/sbin/ufw", X_OK) != 0 || Sh("command -v iptables") != 0)
        return "ufw is not installed (scripts/setup installs it)";
    return "";
}

NamespacePair::NamespacePair(const std::string& tag) {
    const std::string id = tag + std::to_string(getpid());
    host = "mfw" + id + "h";
    peer = "mfw" + id + "p";
    // Linux limits interface names to 15 characters: tag "m" and a seven-digit process id give 11
    // here, so tags must stay short.
    const std::string vh = "mv" + id + "h", vp = "mv" + id + "p";
    ok = Sh("ip netns add " + host) == 0 && Sh("ip netns add " + peer) == 0 &&
         Sh("ip link add " + vh + " type veth peer name " + vp) == 0 &&
         Sh("ip link set " + vh + " netns " + host) == 0 &&
         Sh("ip link set " + vp + " netns " + peer) == 0 &&
         Sh("ip -n " + host + " addr add " + kUfwHostAddress + "/24 dev " + vh) == 0 &&
         Sh("ip -n " + peer + " addr add " + kUfwPeerAddress + "/24 dev " + vp) == 0 &&
         Sh("ip -n " + host + " link set " + vh + " multicast on up") == 0 &&
         Sh("ip -n " + peer + " link set " + vp + " multicast on up") == 0 &&
         Sh("ip -n " + host + " link set lo up") == 0 &&
         Sh("ip -n " + peer + " link set lo up") == 0 &&
         // A route for multicast: the browser's name announcements need one.
         Sh("ip -n " + host + " route add default dev " + vh) == 0 &&
         Sh("ip -n " + peer + " route add default dev " + vp) == 0;
}

NamespacePair::~NamespacePair() {
    Sh("ip netns del " + host);
    Sh("ip netns del " + peer);
}

UfwConfigCopy::UfwConfigCopy() {
    ok = !dir_.path().empty() && Sh("cp -a /etc/ufw " + dir_ / "ufw") == 0 &&
         Sh("cp /etc/default/ufw " + dir_ / "default-ufw") == 0 &&
         Sh("sed -i 's|^IPT_SYSCTL=.*|IPT_SYSCTL=/dev/null|' " + dir_ / "default-ufw") == 0;
}

std::string EnterDenyByDefaultUfw(const std::string& hostNamespace, const UfwConfigCopy& config) {
    // Propagation is made private before the bind mounts; on a shared root they would otherwise
    // appear in the machine's own mount namespace too.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount((config.path() + "/ufw").c_str(), "/etc/ufw", nullptr, MS_BIND, nullptr) != 0 ||
        mount((config.path() + "/default-ufw").c_str(), "/etc/default/ufw", nullptr, MS_BIND,
              nullptr) != 0)
        return "mount";
    if (!EnterNetworkNamespace(hostNamespace))
        return "setns";
    // The reset drops the rules that came with the copied configuration, and --force skips the
    // confirmation prompts.
    if (Sh("ufw --force reset") != 0 || Sh("ufw default deny incoming") != 0 ||
        Sh("ufw --force enable") != 0)
        return "ufw";
    return "";
}

std::string InChildProcess(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe";
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return "fork";
    }
    if (child == 0) {
        close(fds[0]);
        const std::string report = body();
        (void)!write(fds[1], report.data(), report.size());
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be flushed twice.
        _exit(0);
    }
    // While the parent holds a write end, read never reports end of file. Reading to the end
    // before waitpid also keeps a child with a report larger than the pipe's buffer from blocking
    // forever.
    close(fds[1]);
    std::string report;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        report.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return report;
}

bool EnterNetworkNamespace(const std::string& name) {
    const int ns = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = ns >= 0 && setns(ns, CLONE_NEWNET) == 0;
    if (ns >= 0)
        close(ns);
    return entered;
}

}  // namespace marlune::testing_support
