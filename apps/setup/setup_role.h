#pragma once
// The "--setup" and "--install-service" roles: the command line, the
// elevation of the work and the silent flows. The work itself is the
// install engine's.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace marlune {

// Exit codes of "--install-service" besides the service tool's own.
inline constexpr int kInstallServiceNotElevated = 5;
inline constexpr int kInstallServiceStagingFailed = 10;
// How long an elevated child of setup is waited for.
inline constexpr uint32_t kElevatedSetupWaitMs = 120000;
// pkexec's status when the user dismissed its dialog (the other platform's
// ERROR_CANCELLED of a declined prompt).
inline constexpr uint32_t kElevationDismissed = 126;
inline constexpr char kInstallServiceLogName[] = "install-service.log";

struct SetupOptions;

// args: the elements after the program name, "--setup" first. elevated:
// the process runs as root. runWindow shows the setup window (a run that
// is neither silent nor a child's work) and gives the exit code.
int RunSetup(const std::vector<std::string>& args, bool elevated,
             const std::function<int(const SetupOptions&)>& runWindow);

// commandText: the whole command text ("--install-service [--ui-pid N]").
// installOrUpdateService is the service tool's install-or-update, run when
// this copy already is the installed one.
int RunInstallService(const std::string& commandText, bool elevated,
                      const std::function<int()>& installOrUpdateService);

// MARLUNE_INSTALL_ROOT, when set, moves every place setup writes (the
// install places, the state root, the user's folders and the services'
// units) below it, as the installer's tests do in-process.
void ApplySetupEnvironment();

// A host or tray of this session runs.
bool IsProductRunning();

// Starts the installed program for the user whose session runs setup
// (never as root): the tray, or the panel with openPanel.
bool StartInstalledProgram(const std::string& installFolder, bool openPanel);

}  // namespace marlune
