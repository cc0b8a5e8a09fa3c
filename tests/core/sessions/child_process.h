#pragma once
// A child process with a pipe to its stdin and one from its stdout.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/identity/accounts.h"

namespace marlune {

class ChildProcess {
  public:
    // With an account, the child drops to it before it starts the program.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const platform::UserAccount* as = nullptr) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            if (as && (initgroups(as->name.c_str(), as->gid) != 0 || setgid(as->gid) != 0 ||
                       setuid(as->uid) != 0)) {
                _exit(126);
            }
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~ChildProcess() { Finish(); }

    // Reads "key=value" lines up to "ready" (or the end of output).
    std::map<std::string, std::string> ReadReport() {
        std::map<std::string, std::string> report;
        std::string line;
        char c;
        while (read(stdout_, &c, 1) == 1) {
            if (c != '\n') {
                line.push_back(c);
                continue;
            }
            if (line == "ready")
                break;
            size_t eq = line.find('=');
            if (eq != std::string::npos)
                report[line.substr(0, eq)] = line.substr(eq + 1);
            line.clear();
        }
        return report;
    }

    // Closes its stdin, which tells it to exit, and waits for it.
    int Finish() {
        if (pid_ <= 0)
            return -1;
        close(stdin_);
        close(stdout_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return status;
    }

    void Kill() {
        if (pid_ > 0)
            kill(pid_, SIGKILL);
        Finish();
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

}  // namespace marlune
