// Installed mode end to end against a real systemd, PID 1 of a container:
// the apply helper (this build's program) stops "marlune.service", swaps
// /opt/Marlune/marlune, starts the service again and waits for the new
// version's healthy marker; without it the old program comes back byte for
// byte, and the version goes on the bad list unless its host did start.

#include <gtest/gtest.h>

#include "tests/testing/systemd_container.h"

namespace marlune {
namespace {

using testing_support::SystemdContainer;

// Boots a container per case, plants one shell script as the installed program and another as the
// staged one, and runs the helper inside. The staged script's two flags choose the markers it
// writes, and those decide whether the swap is kept. Results are read back through shell commands:
// exit status, digests, service state, state.json and the registry file.
constexpr char kUpdates[] = "/opt/Marlune/updates";

// The program needs this machine's libraries, PulseAudio's private one too.
std::string HostLibraries() {
    const std::string libs = SystemdContainer::kHostLibraries;
    return libs + ":" + libs + "/pulseaudio";
}

// exec turns the shell into sleep, so the service's main process lives on and the unit stays
// active. Script(true, false) writes only started-2.0.0.
std::string Script(bool started, bool healthy) {
    std::string s = "#!/bin/sh\n";
    if (started)
        s += "printf ok > /opt/Marlune/updates/started-2.0.0\n";
    if (healthy)
        s += "printf ok > /opt/Marlune/updates/healthy-2.0.0\n";
    return s + "exec sleep infinity\n";
}

TEST(HelperService, InstalledModeKeepsAHealthyReleaseOrPutsTheOldOneBack) {
    MARLUNE_REQUIRE_SYSTEMD_ROOT();
    struct Case {
        const char* name;
        bool started, healthy;
        // 0 means the new program stays, 2 that the old one was put back.
        int exitCode;
        bool bad;
    };
    const Case table[] = {
        {"healthy", true, true, 0, false},
        {"the host never started", false, false, 2, true},
        {"only the relay was out of reach", true, false, 2, false},
    };
    // The comment line matters: without it these bytes would equal Script(false, false), and the
    // digests could not tell old from new.
    const std::string oldProgram = "#!/bin/sh\n# the old version\nexec sleep infinity\n";
    for (const Case& c : table) {
        std::string error;
        auto box = SystemdContainer::Boot(&error);
        ASSERT_NE(box, nullptr) << error;
        ASSERT_TRUE(box->WriteFile("/opt/Marlune/marlune", oldProgram));
        ASSERT_TRUE(box->WriteFile(std::string(kUpdates) + "/.stage-1/Tovermalca.exe",
                                   Script(c.started, c.healthy)));
        ASSERT_TRUE(box->WriteFile("/etc/systemd/system/marlune.service",
                                   "[Service]\nExecStart=/opt/Marlune/marlune\n"));
        int status = -1;
        // systemd sees the new unit file only after daemon-reload. The && chain turns a failure at
        // any step into a nonzero status.
        box->Run(std::string("chmod 755 /opt/Marlune/marlune && chmod 700 ") + kUpdates +
                     " && cp '" MARLUNE_EXE "' " + kUpdates +
                     "/Marlune-updater.exe && systemctl daemon-reload && systemctl start "
                     "marlune.service",
                 &status);
        ASSERT_EQ(status, 0) << c.name;
        const std::string oldSha = box->Run("sha256sum /opt/Marlune/marlune | cut -c1-64");
        const std::string newSha = box->Run(std::string("sha256sum ") + kUpdates +
                                            "/.stage-1/Tovermalca.exe | cut -c1-64");
        // The semicolon before echo lets a nonzero status through as output. Leak detection is off
        // because a leak report would change that status. Healthy cases may take up to 60 seconds;
        // the others are meant to run out, so they wait 3.
        const std::string rc = SystemdContainer::Trim(box->Run(
            std::string("cd ") + kUpdates + " && LD_LIBRARY_PATH=" + HostLibraries() +
            " ASAN_OPTIONS=detect_leaks=0 MARLUNE_HEALTHY_WAIT_MS=" +
            std::to_string(c.healthy ? 60000 : 3000) +
            " ./Marlune-updater.exe "
            "--apply-update --mode installed --staged " +
            kUpdates +
            "/.stage-1/Tovermalca.exe --target /opt/Marlune --version 2.0.0 >/dev/null 2>&1; "
            "echo $?"));
        EXPECT_EQ(rc, std::to_string(c.exitCode)) << c.name;
        EXPECT_EQ(box->Run("sha256sum /opt/Marlune/marlune | cut -c1-64"),
                  c.exitCode == 0 ? newSha : oldSha)
            << c.name;
        EXPECT_EQ(box->Run("ls /opt/Marlune/marlune.failed 2>/dev/null"), "") << c.name;
        EXPECT_TRUE(box->WaitFor("systemctl is-active marlune.service", "active")) << c.name;
        const std::string state =
            box->Run(std::string("cat ") + kUpdates + "/state.json 2>/dev/null");
        // A missing state.json yields empty text, which counts as not listed.
        EXPECT_EQ(state.find("\"2.0.0\"") != std::string::npos, c.bad) << c.name << ": " << state;
        if (c.exitCode == 0) {
            EXPECT_NE(box->Run("cat /var/lib/marlune/registry/machine.reg").find("2.0.0"),
                      std::string::npos);
        }
    }
}

}  // namespace
}  // namespace marlune
