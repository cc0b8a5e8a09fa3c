// The installed program's service against a real systemd, PID 1 of a
// container. Setup runs with an install root that the container sees at the
// same path (so the unit's program path is right inside it), whose /etc unit
// and rule folders and system bus socket lead into the container's own.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <iostream>
#include <thread>

#include "tests/testing/systemd_container.h"
#include "tests/testing/temp_dir.h"

namespace marlune {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::SystemdContainer;
using testing_support::TempDir;

TEST(SetupSystemdTest, InstallRunsTheServiceAndUninstallRemovesIt) {
    MARLUNE_REQUIRE_SYSTEMD_ROOT();
    TempDir install;
    chmod(install.path().c_str(), 0755);
    std::string error;
    std::unique_ptr<SystemdContainer> container =
        SystemdContainer::Boot(&error, {"--bind=" + install.path()});
    ASSERT_NE(container, nullptr) << error;
    ASSERT_TRUE(container->UseHostLibraries("marlune.service"));
    const std::string root = install.path();
    const std::string inside = container->fileRoot();
    fs::create_directories(root + "/run/dbus");
    fs::create_directories(root + "/etc");
    fs::create_directories(inside + "/etc/polkit-1/rules.d");
    fs::create_symlink(inside + "/run/dbus/system_bus_socket",
                       root + "/run/dbus/system_bus_socket");
    fs::create_directories(root + "/etc/systemd");
    fs::create_directories(root + "/etc/polkit-1");
    fs::create_symlink(inside + "/etc/systemd/system", root + "/etc/systemd/system");
    fs::create_symlink(inside + "/etc/polkit-1/rules.d", root + "/etc/polkit-1/rules.d");
    fs::create_symlink(inside + "/etc/passwd", root + "/etc/passwd");
    TempDir payload;
    fs::copy_file(MARLUNE_EXE, payload / "marlune");
    const std::string log = payload / "setup.log";
    const auto setup = [&](const std::string& exe, const std::string& args) {
        const int status = std::system(
            ("MARLUNE_INSTALL_ROOT='" + root + "' '" + exe + "' " + args + " >'" + log + "' 2>&1")
                .c_str());
        std::cerr << ReadFile(log);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const auto systemctl = [&](const std::string& args) {
        return SystemdContainer::Trim(container->Run("systemctl " + args));
    };

    ASSERT_EQ(setup(MARLUNE_EXE, "--setup --payload-dir '" + payload.path() + "' --run-install"), 0)
        << container->Run("journalctl -u marlune.service -o cat --no-pager");
    EXPECT_TRUE(fs::exists(root + "/opt/Marlune/marlune"));
    EXPECT_EQ(systemctl("is-active marlune.service"), "active");
    EXPECT_EQ(systemctl("is-enabled marlune.service"), "enabled");

    EXPECT_EQ(setup(root + "/opt/Marlune/marlune", "--setup --run-uninstall"), 0);
    EXPECT_NE(systemctl("is-active marlune.service"), "active");
    EXPECT_FALSE(fs::exists(inside + "/etc/systemd/system/marlune.service"));
    for (int i = 0; i < 100 && fs::exists(root + "/opt/Marlune"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(fs::exists(root + "/opt/Marlune"));
}

}  // namespace
}  // namespace marlune
