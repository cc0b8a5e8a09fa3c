// The panel for the virtual display dialog's process test, started through
// the role dispatch as the executable starts it, with the real installer
// (the signed release manifest, download, checks, the elevated installer)
// pointed at what the test serves:
//   VDD_TEST_UPDATE_BASE the update endpoint's manifest base, on the test's
//                        server, which serves the signed "/latest.json"
//   VDD_TEST_RELEASE_KEY the public key (PEM file) that signed it
//   VDD_TEST_CA          the CA file of the test's HTTPS server
//   VDD_TEST_INSTALLER   the program run in place of "marlune --install-vdd"
// Each stage the installer reports goes to the panel, is printed as
// "stage=NAME", and is held until a line comes on the input. The line
// "cancel" makes the installation end as a refused elevation does (what
// pkexec reports when its user dismisses it; a test run as root gets no
// prompt to dismiss).

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fstream>
#include <iterator>
#include <vector>

#include "apps/panel/vdd_dialog.h"
#include "apps/role_dispatch.h"
#include "apps/role_runner.h"
#include "core/download/curl_transfer.h"
#include "displays/vdd_install.h"
#include "update/manifest/release_config.h"

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The test's next line, or nothing once it has said nothing for a while
// (so that a test that failed half-way never holds the panel up).
std::string NextLine() {
    constexpr int kWaitMs = 20000;
    pollfd p{0, POLLIN, 0};
    std::string line;
    if (poll(&p, 1, kWaitMs) <= 0)
        return line;
    char c = 0;
    while (read(0, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace marlune;
    std::ifstream keyFile(Environment("VDD_TEST_RELEASE_KEY"));
    const std::string key((std::istreambuf_iterator<char>(keyFile)),
                          std::istreambuf_iterator<char>());
    SetUpdateKeysForTesting({{"k", key}});
    SetUpdateEndpointsForTesting({Environment("VDD_TEST_UPDATE_BASE"), "", ""});
    SetDownloadCaFile(Environment("VDD_TEST_CA"));
    SetVddInstallerExecutableForTesting(Environment("VDD_TEST_INSTALLER"));
    SetPanelVddInstaller([](const VddProgress& progress) {
        bool cancel = false;
        vdd_install_result r = vdd_install_from_panel([&](const char* stage) {
            progress(stage);
            std::printf("stage=%s\n", stage);
            std::fflush(stdout);
            cancel = cancel || NextLine() == "cancel";
        });
        if (cancel) {
            r = {};
            r.cancelled = true;
            r.error = "Administrator approval was cancelled.";
        }
        std::printf("result=%s\n", r.ok ? "ok" : r.error.c_str());
        std::fflush(stdout);
        return r;
    });
    return RunRole(SelectRole(std::vector<std::string>(argv, argv + argc)));
}
