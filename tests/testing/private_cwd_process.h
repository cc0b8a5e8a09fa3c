#pragma once
// A process of another account whose working folder only that account may
// enter, with a file inside that any account could read once there: what
// /proc/PID/cwd would hand to whoever may follow it.

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/identity/accounts.h"
#include "tests/testing/temp_dir.h"

namespace marlune::testing_support {

class PrivateCwdProcess {
  public:
    // folder is made (mode 0700, the owner's) with "secret.txt" (0644) in it.
    PrivateCwdProcess(const std::string& folder, const platform::UserAccount& owner)
        : folder_(folder) {
        made_ = mkdir(folder.c_str(), 0700) == 0 &&
                WriteFile(secret(), "the other account's secret") &&
                chmod(secret().c_str(), 0644) == 0 &&
                chown(secret().c_str(), owner.uid, owner.gid) == 0 &&
                chown(folder.c_str(), owner.uid, owner.gid) == 0;
        if (!made_) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(owner.gid) != 0 || setuid(owner.uid) != 0 ||
                chdir(folder.c_str()) != 0) {
                _exit(127);
            }
            execl("/bin/sleep", "sleep", "120", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~PrivateCwdProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateCwdProcess(const PrivateCwdProcess&) = delete;
    PrivateCwdProcess& operator=(const PrivateCwdProcess&) = delete;

    // True once the process runs as the owner in its folder.
    bool Ready() const {
        for (int i = 0; made_ && pid_ > 0 && i < 200; ++i) {
            char link[4096];
            const std::string cwd = "/proc/" + std::to_string(pid_) + "/cwd";
            const ssize_t n = readlink(cwd.c_str(), link, sizeof link);
            if (n > 0 && std::string(link, static_cast<size_t>(n)) == folder_) {
                return true;
            }
            usleep(10000);
        }
        return false;
    }
    pid_t pid() const { return pid_; }
    std::string secret() const { return folder_ + "/secret.txt"; }

  private:
    std::string folder_;
    bool made_ = false;
    pid_t pid_ = -1;
};

}  // namespace marlune::testing_support
