// The panel for the virtual display dialog's process test: RunPanel as the
// "--panel" role runs it, with the real installer (download, checks, the
// elevated installer) pointed at what the test serves:
//   VDD_TEST_MANIFEST  the release manifest's payload (the driver's entry)
//   VDD_TEST_CA        the CA file of the test's HTTPS server
//   VDD_TEST_INSTALLER the program run in place of "marlune --install-vdd"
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

#include "apps/panel/panel_window.h"
#include "apps/panel/vdd_dialog.h"
#include "core/download/curl_transfer.h"
#include "displays/vdd_install.h"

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
    const std::string manifest = Environment("VDD_TEST_MANIFEST");
    SetVddSignedManifestReader([manifest](std::string* payload) {
        *payload = manifest;
        return !manifest.empty();
    });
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
    std::string text;
    for (int i = 1; i < argc; ++i)
        text += (i > 1 ? " " : "") + std::string(argv[i]);
    return RunPanel(text);
}
