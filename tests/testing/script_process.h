#pragma once
// A helper process of a test (a Python fixture server, nginx, ...): started
// with pipes to its input and from its output, asked for the "key=value"
// lines it prints when ready, sent command lines, and ended with SIGTERM
// (SIGKILL if the test process dies first).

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
    // env adds "NAME=value" entries; with mergeStderr the process's errors
    // come on the same pipe as its output.
    explicit ScriptProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env = {}, bool mergeStderr = false) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(in[0], 0);
            dup2(out[1], 1);
            if (mergeStderr) {
                dup2(out[1], 2);
            }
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
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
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

    // Writes one line to the process's input.
    bool Send(const std::string& line) {
        const std::string text = line + "\n";
        return stdin_ >= 0 &&
               write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // The first line that starts with the prefix (earlier lines are
    // skipped); empty after the time-out.
    std::string WaitForLine(const std::string& prefix, int timeoutMs = 10000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                return {};
            }
            std::string line = ReadLine(static_cast<int>(left));
            if (line.empty() && !Alive()) {
                return {};
            }
            if (line.compare(0, prefix.size(), prefix) == 0) {
                return line;
            }
        }
    }

    bool Alive() const { return pid_ > 0 && kill(pid_, 0) == 0; }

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

    // Waits for the process to end by itself: its status as waitpid gives
    // it, or -1 when it still runs after the time-out.
    int WaitExit(int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return status;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return -1;
            }
            usleep(10000);
        }
        return -1;
    }

    // Ends the process; its exit status as waitpid gives it.
    int Stop(int signal = SIGTERM) {
        int status = -1;
        if (pid_ > 0) {
            kill(pid_, signal);
            waitpid(pid_, &status, 0);
            pid_ = 0;
        }
        if (stdout_ >= 0) {
            close(stdout_);
            stdout_ = -1;
        }
        if (stdin_ >= 0) {
            close(stdin_);
            stdin_ = -1;
        }
        return status;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string buffer_;
};

}  // namespace testing_support

}  // namespace marlune
