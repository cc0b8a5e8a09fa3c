#pragma once
// A helper process of a test (a Python fixture server, nginx, ...): started
// with its output on a pipe, asked for the "key=value" lines it prints when
// ready, and ended with SIGTERM (SIGKILL if the test process dies first).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace marlune {

namespace testing_support {

class ScriptProcess {
  public:
    explicit ScriptProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env = {}) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(out[1], 1);
            for (const std::string& kv : env) {
                putenv(const_cast<char*>(kv.c_str()));
            }
            std::vector<char*> args;
            for (const auto& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        stdout_ = out[0];
    }
    ~ScriptProcess() { Stop(); }
    ScriptProcess(const ScriptProcess&) = delete;
    ScriptProcess& operator=(const ScriptProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The next output line, or empty after the time-out or at the end.
    std::string ReadLine(int timeoutMs = 10000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{stdout_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
                return {};
            }
            char chunk[512];
            const ssize_t n = read(stdout_, chunk, sizeof chunk);
            if (n <= 0) {
                return {};
            }
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // The value of the first line "key=value" (earlier lines are skipped).
    std::string ReadValue(const std::string& key, int timeoutMs = 10000) {
        for (;;) {
            std::string line = ReadLine(timeoutMs);
            if (line.empty()) {
                return {};
            }
            if (line.compare(0, key.size() + 1, key + "=") == 0) {
                return line.substr(key.size() + 1);
            }
        }
    }

    // Ends the process; its exit status as waitpid gives it.
    int Stop(int signal = SIGTERM) {
        if (pid_ <= 0) {
            return -1;
        }
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        if (stdout_ >= 0) {
            close(stdout_);
            stdout_ = -1;
        }
        return status;
    }

  private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    std::string buffer_;
};

}  // namespace testing_support

}  // namespace marlune
