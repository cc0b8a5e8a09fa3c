/*
 * Drives a node child process over two pipes, with one JSON value per line in each direction.
 * Start forks the child and blocks until its first line reports ready; after that each Call writes
 * one command and reads one reply. Both read through ReadLine, which keeps surplus bytes in
 * buffered_ for the next read. EnterNamespace has to come before Start, because a child takes over
 * the network namespace of the thread that forks it.
 */
#include "tests/rtc/sdp/browser_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace marlune {

namespace {
const char kChromium[] = "/usr/bin/chromium";
std::string NodeDir() {
    return std::string(MARLUNE_SOURCE_DIR) + "/tests/node";
}
}  // namespace

std::string BrowserPeer::Unavailable() {
    struct stat st;
    if (stat(kChromium, &st) != 0) {
        return "chromium is not installed (scripts/setup installs it)";
    }
    if (stat((NodeDir() + "/node_modules/playwright-core").c_str(), &st) != 0) {
        return "playwright-core is not installed in tests/node (scripts/setup installs it)";
    }
    if (geteuid() != 0) {
        return "needs root to make its own network namespace";
    }
    return "";
}

std::string BrowserPeer::EnterNamespace() {
    // The static initializer runs once, and its outcome, failure included, is returned to later
    // callers. A second unshare would move the caller into another namespace without these links.
    static std::string outcome = [] {
        // On Linux this moves only the calling thread and what it starts later, so call it before
        // creating other threads.
        if (unshare(CLONE_NEWNET) != 0) {
            return std::string("unshare(CLONE_NEWNET) failed: ") + strerror(errno);
        }
        // Both veth ends stay inside the namespace. The nodad flag makes the IPv6 address usable
        // at once, without waiting for duplicate address detection.
        const char* script =
            "ip link set lo up && ip link add v0 type veth peer name v1 && "
            "ip addr add 192.0.2.10/24 dev v0 && ip -6 addr add 2001:db8::10/64 dev v0 nodad && "
            "ip link set v0 up && ip link set v1 up && ip route add default dev v0";
        std::string cmd = std::string("PATH=/usr/sbin:/sbin:/usr/bin:/bin; ") + script;
        if (system(cmd.c_str()) != 0) {
            return std::string("could not set up the test namespace's links");
        }
        return std::string();
    }();
    return outcome;
}

BrowserPeer::~BrowserPeer() {
    if (to_child_ >= 0) {
        std::string quit = "{\"cmd\":\"quit\"}\n";
        (void)!write(to_child_, quit.data(), quit.size());
        close(to_child_);
    }
    if (pid_ > 0) {
        // Give the browser a bounded time to close, then stop our child.
        for (int i = 0; i < 100; i++) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                // Marks the child as reaped, so the kill below cannot hit a process that has since
                // been given the same pid.
                pid_ = -1;
                break;
            }
            usleep(100 * 1000);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (from_child_ >= 0) {
        close(from_child_);
    }
}

std::string BrowserPeer::Start(const std::string& script, const std::vector<std::string>& args) {
    std::string path = script.find('/') == std::string::npos ? NodeDir() + "/" + script : script;
    std::vector<std::string> argv_text = {"node", path};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into argv_text, which must not change from here until the exec.
    for (auto& a : argv_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int in[2], out[2];
    // Close-on-exec keeps the spare pipe ends out of node; dup2 clears the flag on descriptors 0
    // and 1.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        return "pipe failed";
    }
    pid_ = fork();
    if (pid_ < 0) {
        return "fork failed";
    }
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execvp("node", argv.data());
        // Skips the exit handlers copied from the parent. The parent sees a failed exec as end of
        // file.
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    std::string line;
    if (!ReadLine(&line, 60000)) {
        return "the browser peer did not start";
    }
    auto ready = nlohmann::json::parse(line, nullptr, false);
    if (ready.is_discarded() || !ready.value("ready", false)) {
        return "unexpected first line: " + line;
    }
    return "";
}

bool BrowserPeer::ReadLine(std::string* line, int timeout_ms) {
    for (int waited = 0;;) {
        // Buffered text is searched before the time limit is checked, so a line that has already
        // arrived is returned without polling.
        size_t nl = buffered_.find('\n');
        if (nl != std::string::npos) {
            *line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return true;
        }
        if (waited >= timeout_ms) {
            return false;
        }
        pollfd p = {from_child_, POLLIN, 0};
        int r = poll(&p, 1, 200);
        // Each poll counts as a full 200 ms, so a limit of 60000 allows at most 300 polls.
        waited += 200;
        if (r > 0) {
            char buf[65536];
            ssize_t n = read(from_child_, buf, sizeof buf);
            if (n <= 0) {
                return false;
            }
            buffered_.append(buf, n);
        }
    }
}

nlohmann::json BrowserPeer::Call(const nlohmann::json& command) {
    // dump escapes line breaks inside strings, so a command always stays on one line.
    std::string text = command.dump() + "\n";
    if (write(to_child_, text.data(), text.size()) != (ssize_t)text.size()) {
        return nlohmann::json();
    }
    std::string line;
    if (!ReadLine(&line, 60000)) {
        return nlohmann::json();
    }
    // A reply that is not JSON gives a discarded value instead of an exception, unlike the null
    // value returned when writing or reading fails.
    return nlohmann::json::parse(line, nullptr, false);
}

}  // namespace marlune
