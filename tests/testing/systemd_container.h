#pragma once
// A real systemd for a test: PID 1 of a container booted with systemd-nspawn
// from the cached root that scripts/services/systemd-root.sh makes
// (MARLUNE_SYSTEMD_ROOT). Each container has a name and a cgroup of its own
// (two containers started from one cgroup would share init.scope and
// confuse each other), a read-only root under a volatile overlay, no
// network but lo, the build folder bound in at its own path (so that unit
// files can run our programs) and this machine's libraries at
// /run/host-lib. It is shut down, and its cgroup removed, when the object
// goes; the test's death shuts it down too.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace marlune {

namespace testing_support {

// The cgroup folder under which each container gets a cgroup of its own:
// the named "systemd" hierarchy where the machine mounts cgroup v1 (with
// systemd's hierarchy), else the unified cgroup v2 root. Empty where
// /sys/fs/cgroup holds neither, as in a chroot that bound /sys without the
// cgroup mounts below it: no container can boot there.
inline std::string ContainerCgroupParent() {
    struct stat st {};
    if (stat("/sys/fs/cgroup/systemd/cgroup.procs", &st) == 0) {
        return "/sys/fs/cgroup/systemd";
    }
    if (stat("/sys/fs/cgroup/cgroup.controllers", &st) == 0) {
        return "/sys/fs/cgroup";
    }
    return "";
}

// Skips the test when no container root was prepared (a run outside
// scripts/test), the test does not run as root, or the machine mounts no
// cgroup hierarchy for the container.
#define MARLUNE_REQUIRE_SYSTEMD_ROOT()                                                            \
    do {                                                                                          \
        const char* root_ = std::getenv("MARLUNE_SYSTEMD_ROOT");                                  \
        if (root_ == nullptr || root_[0] == '\0') {                                               \
            GTEST_SKIP()                                                                          \
                << "MARLUNE_SYSTEMD_ROOT is not set: run scripts/services/systemd-root.sh start"; \
        }                                                                                         \
        if (geteuid() != 0) {                                                                     \
            GTEST_SKIP() << "booting a container needs root";                                     \
        }                                                                                         \
        if (::marlune::testing_support::ContainerCgroupParent().empty()) {                        \
            GTEST_SKIP() << "/sys/fs/cgroup holds no cgroup hierarchy here, so no container "     \
                            "can boot";                                                           \
        }                                                                                         \
    } while (0)

class SystemdContainer {
  public:
    // The libraries of this machine, for programs of the build folder.
    static constexpr const char* kHostLibraries = "/run/host-lib";

    // Null (with the reason in error) when it did not boot within the time.
    static std::unique_ptr<SystemdContainer> Boot(std::string* error,
                                                  const std::vector<std::string>& extraBinds = {}) {
        std::unique_ptr<SystemdContainer> c(new SystemdContainer());
        if (!c->Start(extraBinds, error)) {
            return nullptr;
        }
        return c;
    }

    ~SystemdContainer() { Shutdown(); }
    SystemdContainer(const SystemdContainer&) = delete;
    SystemdContainer& operator=(const SystemdContainer&) = delete;

    pid_t pid1() const { return pid1_; }
    const std::string& name() const { return name_; }
    std::string busAddress() const {
        return "unix:path=/proc/" + std::to_string(pid1_) + "/root/run/dbus/system_bus_socket";
    }
    // The container's file system, as seen from here.
    std::string fileRoot() const { return "/proc/" + std::to_string(pid1_) + "/root"; }

    // Runs a command inside (nsenter into every namespace of PID 1) and
    // gives its standard output; status receives its exit status.
    std::string Run(const std::string& command, int* status = nullptr) const {
        const std::string line = "nsenter -t " + std::to_string(pid1_) + " -a /bin/sh -c '" +
                                 Quote(command) + "' 2>/dev/null";
        std::string out;
        FILE* f = popen(line.c_str(), "r");
        if (!f) {
            if (status) {
                *status = -1;
            }
            return out;
        }
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
            out.append(buf, n);
        }
        const int rc = pclose(f);
        if (status) {
            *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        }
        return out;
    }

    // Writes a file inside the container (folders made as needed).
    bool WriteFile(const std::string& path, const std::string& text) const {
        const std::string full = fileRoot() + path;
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path(), ec);
        std::ofstream out(full, std::ios::trunc);
        out << text;
        return static_cast<bool>(out);
    }

    // Lets a unit of ours run programs from the build folder: they find
    // this machine's libraries first.
    bool UseHostLibraries(const std::string& unit) const {
        return WriteFile("/etc/systemd/system/" + unit + ".d/10-host-lib.conf",
                         std::string("[Service]\nEnvironment=LD_LIBRARY_PATH=") + kHostLibraries +
                             ":" + kHostLibraries + "/pulseaudio" +
                             "\nEnvironment=ASAN_OPTIONS=detect_leaks=0\n");
    }

    // Runs "systemctl VERB UNIT" as the user; its exit status. polkit takes
    // a moment to load a rule that was just written or removed, so with
    // settle the verb is tried until it gives the wanted outcome (an
    // unwanted start is undone before the next try) or 5 s have passed.
    int SystemctlAs(const std::string& user, const std::string& verb, const std::string& unit,
                    std::optional<bool> settleTo = std::nullopt) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = -1;
        for (;;) {
            Run("runuser -u " + user + " -- systemctl --no-ask-password " + verb + " " + unit,
                &status);
            if (!settleTo || (status == 0) == *settleTo ||
                std::chrono::steady_clock::now() >= end) {
                return status;
            }
            if (status == 0 && verb == "start") {
                Run("systemctl stop " + unit);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // Waits until the shell command's output, trimmed, equals want.
    bool WaitFor(const std::string& command, const std::string& want,
                 std::chrono::milliseconds limit = std::chrono::seconds(15)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            if (Trim(Run(command)) == want) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    static std::string Trim(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) {
            s.pop_back();
        }
        return s;
    }

  private:
    SystemdContainer() = default;

    static std::string Quote(const std::string& s) {
        std::string out;
        for (char c : s) {
            if (c == '\'') {
                out += "'\\''";
            } else {
                out += c;
            }
        }
        return out;
    }

    static std::atomic<int>& Counter() {
        static std::atomic<int> counter{0};
        return counter;
    }

    bool Start(const std::vector<std::string>& extraBinds, std::string* error) {
        const char* root = std::getenv("MARLUNE_SYSTEMD_ROOT");
        if (!root || !*root) {
            *error = "MARLUNE_SYSTEMD_ROOT is not set";
            return false;
        }
        name_ = "marlune-t" + std::to_string(getpid()) + "-" + std::to_string(Counter()++);
        const std::string parent = ContainerCgroupParent();
        if (parent.empty()) {
            *error = "/sys/fs/cgroup holds no cgroup hierarchy";
            return false;
        }
        cgroup_ = parent + "/" + name_;
        if (mkdir(cgroup_.c_str(), 0755) != 0 && errno != EEXIST) {
            *error = "cannot make the cgroup " + cgroup_;
            return false;
        }
        log_ = std::filesystem::temp_directory_path().string() + "/" + name_ + ".log";
        std::vector<std::string> args = {
            "systemd-nspawn",
            "-q",
            "-D",
            root,
            "--volatile=overlay",
            "--boot",
            "--register=no",
            "--keep-unit",
            "--private-network",
            "-M",
            name_,
            "--console=read-only",
            std::string("--bind-ro=/usr/lib/x86_64-linux-gnu:") + kHostLibraries,
            std::string("--bind-ro=") + MARLUNE_BINARY_DIR};
        for (const std::string& b : extraBinds) {
            args.push_back(b);
        }
        nspawn_ = fork();
        if (nspawn_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            std::ofstream(cgroup_ + "/cgroup.procs") << getpid() << "\n";
            const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        if (nspawn_ < 0) {
            *error = "fork failed";
            return false;
        }
        // The boot has ended once this answers; "degraded" (a unit of no use
        // to the tests failed, as happens on a busy machine) is as good.
        if (!FindPid1() || !BootFinished(std::chrono::seconds(60))) {
            std::ifstream in(log_);
            std::stringstream text;
            text << in.rdbuf();
            *error = "the container did not boot: " + text.str();
            return false;
        }
        return true;
    }

    bool BootFinished(std::chrono::seconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            const std::string state = Trim(Run("systemctl is-system-running --wait"));
            if (state == "running" || state == "degraded") {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    // PID 1 of the container is nspawn's child that runs systemd.
    bool FindPid1() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream children("/proc/" + std::to_string(nspawn_) + "/task/" +
                                   std::to_string(nspawn_) + "/children");
            pid_t child = 0;
            while (children >> child) {
                std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
                std::string name;
                comm >> name;
                struct stat st {};
                if (name == "systemd" &&
                    stat(("/proc/" + std::to_string(child) + "/root/run/dbus/system_bus_socket")
                             .c_str(),
                         &st) == 0) {
                    pid1_ = child;
                    return true;
                }
            }
            int status = 0;
            if (waitpid(nspawn_, &status, WNOHANG) == nspawn_) {
                nspawn_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void Shutdown() {
        if (nspawn_ > 0) {
            // nspawn shuts a booted container down in order on SIGTERM.
            kill(nspawn_, SIGTERM);
            int status = 0;
            bool ended = false;
            for (int i = 0; i < 200 && !ended; ++i) {
                ended = waitpid(nspawn_, &status, WNOHANG) == nspawn_;
                if (!ended) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            }
            if (!ended) {
                kill(nspawn_, SIGKILL);
                waitpid(nspawn_, &status, 0);
            }
            nspawn_ = -1;
        }
        if (!cgroup_.empty()) {
            // nspawn's own sub-groups go first; on a busy machine the last
            // processes may take seconds to leave.
            for (int i = 0; i < 200; ++i) {
                rmdir((cgroup_ + "/payload").c_str());
                rmdir((cgroup_ + "/supervisor").c_str());
                if (rmdir(cgroup_.c_str()) == 0 || errno != EBUSY) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (!log_.empty()) {
            unlink(log_.c_str());
        }
    }

    std::string name_;
    std::string cgroup_;
    std::string log_;
    pid_t nspawn_ = -1;
    pid_t pid1_ = 0;
};

}  // namespace testing_support

}  // namespace marlune
