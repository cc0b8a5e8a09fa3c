// A real ufw for the firewall tests, kept off the machine's own: two network
// namespaces of the test's own joined by a veth pair, and in a child process
// a private copy of ufw's configuration mounted over /etc/ufw (in a mount
// namespace of the child's own) with a deny-by-default ufw enabled in the
// host namespace. The iptables rules it loads belong to that namespace and
// go with it.
#pragma once

#include <functional>
#include <string>

#include "tests/testing/temp_dir.h"

namespace marlune::testing_support {

// The host end's address on the veth pair; the peer end is kUfwPeerAddress.
inline constexpr char kUfwHostAddress[] = "10.77.0.1";
inline constexpr char kUfwPeerAddress[] = "10.77.0.2";

// Runs cmd through the shell, its output discarded; the exit status.
int Sh(const std::string& cmd);
// What cmd writes to stdout, its errors discarded.
std::string Capture(const std::string& cmd);

// Why a real ufw in namespaces cannot run here, or empty when it can.
std::string UfwUnavailable();

// Two namespaces, names unique to this process and its tag, joined by a veth
// pair with multicast on and a default route each way; removed again at the
// end.
class NamespacePair {
  public:
    explicit NamespacePair(const std::string& tag);
    ~NamespacePair();
    NamespacePair(const NamespacePair&) = delete;
    NamespacePair& operator=(const NamespacePair&) = delete;

    std::string host, peer;
    bool ok = false;
};

// A copy of /etc/ufw and /etc/default/ufw to mount over the machine's; the
// namespace's kernel settings stay as they are.
class UfwConfigCopy {
  public:
    UfwConfigCopy();
    const std::string& path() const { return dir_.path(); }
    bool ok = false;

  private:
    TempDir dir_;
};

// In a process of its own (a child about to exit): mounts the copy over
// ufw's configuration in a private mount namespace, enters the host
// namespace and enables ufw there with every incoming connection denied.
// Empty text, or the step that failed.
std::string EnterDenyByDefaultUfw(const std::string& hostNamespace, const UfwConfigCopy& config);

// Runs body in a forked child and returns the text it returned.
std::string InChildProcess(const std::function<std::string()>& body);

// Moves the calling thread into the named network namespace (threads and
// processes it starts afterwards stay there); false when it cannot.
bool EnterNetworkNamespace(const std::string& name);

}  // namespace marlune::testing_support
