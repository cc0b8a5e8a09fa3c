#pragma once
// The setup window "Marlune.SetupWindow": a small borderless window that
// installs the program for every user, or with --uninstall removes it. Its
// pages: the options (0), the work (1), done (2) and failed (3). The work
// runs on a detached worker that posts its outcome to the window.

#include <functional>
#include <optional>
#include <string>

#include "apps/setup/setup_command_line.h"

namespace marlune {

inline constexpr char kSetupWindowClass[] = "Marlune.SetupWindow";
inline constexpr char kSetupWindowTitle[] = "Marlune Setup";

// What the window asks of the desktop: the folder picker (nothing when
// cancelled) and the warning box. By default both are zenity's.
struct SetupDialogs {
    std::function<std::optional<std::string>()> pickFolder;
    std::function<void(const std::string& message)> warn;
};
SetupDialogs ZenityDialogs();

// The window's state as a test may look at it (page, folder, choices).
struct SetupWindowState {
    int page = 0;
    std::string installFolder;
    bool remoteUnlock = true;
    bool desktopShortcut = false;
    std::string errorText;
    std::string language;
};

struct SetupWindowRun {
    SetupOptions options;
    bool elevated = false;
    SetupDialogs dialogs = ZenityDialogs();
    // Called on the window's thread whenever the state changed (tests).
    std::function<void(const SetupWindowState&, unsigned long window)> observe;
};

// Runs the window until it is closed: 0, or 1 when it could not be made.
int RunSetupWindow(const SetupWindowRun& run);

}  // namespace marlune
