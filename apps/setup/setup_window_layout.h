#pragma once
// Where the setup window's controls lie and what they say, for a client
// size, a page and the kind of run (install or uninstall). Pure, so the
// window's geometry is tested without a display.

#include <string>
#include <vector>

#include "platform/window/window_system.h"

namespace marlune {

enum SetupControlId : int {
    kSetupClose = 10,
    kSetupRemoteUnlock = 11,
    kSetupDesktopShortcut = 12,
    kSetupChangeFolder = 13,
    kSetupPrivacy = 14,
    kSetupMain = 15,
    kSetupLanguage = 16,
};

enum class SetupPage { kOptions = 0, kWorking = 1, kDone = 2, kFailed = 3 };

struct SetupControl {
    int id = 0;
    platform::Rect rect;
    bool visible = false;
};

// The controls in their creation order (the Tab order too): close,
// language, the two checkboxes, the folder link, the privacy link, the
// main button. Lengths go through the kit's Scale.
std::vector<SetupControl> LayoutSetupControls(int width, int height, bool uninstall,
                                              SetupPage page);

// The visible control under a client point; 0 for none.
int SetupControlAt(const std::vector<SetupControl>& controls, int x, int y);

// The string id of a control's text in this state; -1 for none.
int SetupControlTextId(int id, bool uninstall, SetupPage page);

}  // namespace marlune
