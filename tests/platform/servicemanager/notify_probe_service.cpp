// A service for the service-manager tests: tells systemd it is ready, waits
// for SIGTERM, tells it it is stopping, and ends a second later (long
// enough for a test to see the stop under way).

#include <signal.h>
#include <unistd.h>

#include "platform/servicemanager/service_notify.h"

int main() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    marlune::platform::NotifyServiceReady("probe ready");
    int sig = 0;
    sigwait(&set, &sig);
    marlune::platform::NotifyServiceStopping("probe stopping");
    sleep(1);
    return 0;
}
