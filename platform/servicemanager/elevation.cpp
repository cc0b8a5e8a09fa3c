#include "platform/servicemanager/elevation.h"

#include "platform/clock/host_clock.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

extern char** environ;

namespace marlune::platform {

namespace {

constexpr const char* kPkexec = "/usr/bin/pkexec";
constexpr int kPollMs = 50;

uint32_t ExitStatus(int status) {
    if (WIFEXITED(status)) {
        return static_cast<uint32_t>(WEXITSTATUS(status));
    }
    return 128u + static_cast<uint32_t>(WTERMSIG(status));
}

class PkexecElevator final : public Elevator {
  public:
    bool RunElevatedAndWait(const std::string& program, const std::vector<std::string>& args,
                            uint32_t timeoutMs, uint32_t* exitCode) override {
        std::vector<std::string> argv = {kPkexec, program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (std::string& a : argv) {
            cargv.push_back(a.data());
        }
        cargv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, kPkexec, nullptr, nullptr, cargv.data(), environ) != 0) {
            return false;
        }
        const int64_t deadline = platform::host_clock::MonotonicMs() + timeoutMs;
        int status = 0;
        for (;;) {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                if (exitCode) {
                    *exitCode = ExitStatus(status);
                }
                return true;
            }
            if (done < 0 || platform::host_clock::MonotonicMs() >= deadline) {
                break;
            }
            usleep(kPollMs * 1000);
        }
        // Nobody answered the dialog in time: it goes away with its program.
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
        return false;
    }
};

std::mutex g_mutex;
std::shared_ptr<Elevator> g_elevator;

}  // namespace

Elevator& CurrentElevator() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_elevator) {
        g_elevator = std::make_shared<PkexecElevator>();
    }
    return *g_elevator;
}

void SetElevator(std::shared_ptr<Elevator> elevator) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_elevator = std::move(elevator);
}

}  // namespace marlune::platform
