#pragma once
// The "--setup" command line: its switches, and the arguments setup hands
// the elevated copy of itself that does the work.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marlune {

struct SetupOptions {
    bool uninstall = false;
    bool silent = false;
    bool openPanel = false;
    std::optional<bool> remoteUnlockChoice;
    std::string language;
    std::string payloadFolder;
    uint32_t parentProcessId = 0;
    bool runInstall = false;
    std::string runFolder;  // empty: the default install folder
    bool runRemoteUnlock = true;
    bool runDesktopShortcut = false;
    bool runUninstall = false;
};

// args are the elements after the program name, "--setup" first. Unknown
// elements are ignored; a switch that needs a value and comes last too.
SetupOptions ParseSetupCommandLine(const std::vector<std::string>& args);

// The other platform's quoting of one command-line argument (a run of
// backslashes is doubled before a quote and at the end).
std::string QuoteCommandLineArgument(const std::string& text);

// The arguments of the elevated silent run that a silent run without root
// starts: "--setup --parent-pid <pid> [--payload-dir D] [--uninstall]
// /VERYSILENT [--open-panel] [--remote-unlock|--no-remote-unlock]".
std::vector<std::string> SilentElevatedArguments(const SetupOptions& options, uint32_t ownPid);

// The arguments of the elevated child of the setup window's worker.
std::vector<std::string> WorkerElevatedArguments(const std::string& payloadFolder, uint32_t ownPid,
                                                 bool uninstall, const std::string& folder,
                                                 bool remoteUnlock, bool desktopShortcut);

}  // namespace marlune
