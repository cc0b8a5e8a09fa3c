#pragma once
// PulseAudio for tests: a daemon of the test's own and a way to point the
// process at it.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/testing/temp_dir.h"

extern char** environ;

namespace marlune {

namespace testing_support {

// The full path of a program on PATH, or empty.
inline std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t from = 0; from <= dirs.size();) {
        size_t to = dirs.find(':', from);
        if (to == std::string::npos) {
            to = dirs.size();
        }
        std::string candidate = dirs.substr(from, to - from) + "/" + name;
        if (to > from && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        from = to + 1;
    }
    return {};
}

// A PulseAudio daemon of the test's own, with no sink at all: no default
// script, only the native protocol on a socket in its own folder. It is
// stopped when the object goes, and killed with the test process should
// that die first.
class PrivatePulseDaemon {
  public:
    PrivatePulseDaemon() {
        const std::string program = FindProgram("pulseaudio");
        char tmpl[] = "/tmp/marlune-pulse-XXXXXX";  // short: the socket path has a limit
        if (program.empty() || ::mkdtemp(tmpl) == nullptr) {
            return;
        }
        dir_ = tmpl;
        for (const char* sub : {"runtime", "state", "home"}) {
            std::filesystem::create_directory(dir_ / sub);
        }
        std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
        const std::vector<std::string> args = {
            program,
            "-n",
            "--daemonize=no",
            "--exit-idle-time=-1",
            "--disallow-exit",
            "--use-pid-file=no",
            "--log-target=file:" + (dir_ / "daemon.log").string(),
            "--load=module-native-protocol-unix auth-anonymous=1 socket=" +
                (dir_ / "native").string(),
        };
        std::vector<std::string> env = {
            "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
            "PULSE_RUNTIME_PATH=" + (dir_ / "runtime").string(),
            "PULSE_STATE_PATH=" + (dir_ / "state").string(),
            "HOME=" + (dir_ / "home").string(),
        };
        for (char** e = environ; *e != nullptr; e++) {
            const std::string var = *e;
            const std::string key = var.substr(0, var.find('='));
            if (key != "PULSE_SERVER" && key != "XDG_RUNTIME_DIR" && key != "PULSE_RUNTIME_PATH" &&
                key != "PULSE_STATE_PATH" && key != "HOME") {
                env.push_back(var);
            }
        }
        std::vector<char*> argv, envp;
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        for (const auto& e : env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(126);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }

    ~PrivatePulseDaemon() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; ::waitpid(pid_, &status, WNOHANG) == 0; i++) {
                if (i == 100) {
                    // A daemon that ignores the request is not left behind.
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

    std::string Server() const { return "unix:" + (dir_ / "native").string(); }

    // Runs pactl against this daemon; true when it succeeds.
    bool Pactl(const std::string& args) const {
        const std::string cmd =
            "PULSE_SERVER='" + Server() + "' pactl " + args + " >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0;
    }

    // Waits (boundedly) until pactl gets an answer from the daemon.
    bool WaitReady() const {
        for (int i = 0; pid_ > 0 && i < 200; i++) {
            if (Pactl("info")) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // What the daemon logged, for a failure message.
    std::string Log() const { return dir_.empty() ? "" : ReadFile(dir_ / "daemon.log"); }

  private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
};

// Points this process at another server for one test, and back afterwards.
class PulseServerOverride {
  public:
    explicit PulseServerOverride(const std::string& server) {
        if (const char* old = std::getenv("PULSE_SERVER")) {
            saved_ = old;
        }
        ::setenv("PULSE_SERVER", server.c_str(), 1);
    }
    ~PulseServerOverride() {
        if (saved_) {
            ::setenv("PULSE_SERVER", saved_->c_str(), 1);
        } else {
            ::unsetenv("PULSE_SERVER");
        }
    }

  private:
    std::optional<std::string> saved_;
};

}  // namespace testing_support

}  // namespace marlune
