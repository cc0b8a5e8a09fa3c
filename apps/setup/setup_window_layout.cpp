#include "apps/setup/setup_window_layout.h"

#include "apps/ui/render_kit.h"
#include "core/system/ui_text.h"

namespace marlune {

std::vector<SetupControl> LayoutSetupControls(int w, int h, bool uninstall, SetupPage page) {
    const bool options = !uninstall && page == SetupPage::kOptions;
    return {
        {kSetupClose, {w - Scale(44), Scale(14), Scale(30), Scale(30)}, true},
        {kSetupLanguage, {w - Scale(80), Scale(14), Scale(30), Scale(30)}, true},
        {kSetupRemoteUnlock, {Scale(48), Scale(118), w - Scale(96), Scale(28)}, options},
        {kSetupDesktopShortcut, {Scale(48), Scale(154), w - Scale(96), Scale(28)}, options},
        {kSetupChangeFolder,
         {w - Scale(48) - Scale(68), Scale(206), Scale(68), Scale(22)},
         options},
        {kSetupPrivacy, {Scale(28), h - Scale(58), Scale(128), Scale(28)}, !uninstall},
        {kSetupMain, {w - Scale(144) - Scale(28), h - Scale(64), Scale(144), Scale(38)}, true},
    };
}

int SetupControlAt(const std::vector<SetupControl>& controls, int x, int y) {
    for (const SetupControl& c : controls) {
        if (c.visible && c.rect.Contains(x, y)) {
            return c.id;
        }
    }
    return 0;
}

int SetupControlTextId(int id, bool uninstall, SetupPage page) {
    switch (id) {
        case kSetupRemoteUnlock:
            return kTextSetupRemoteUnlock;
        case kSetupDesktopShortcut:
            return kTextSetupShortcut;
        case kSetupChangeFolder:
            return kTextSetupChange;
        case kSetupPrivacy:
            return kTextSetupPrivacy;
        case kSetupMain:
            if (page == SetupPage::kOptions || page == SetupPage::kWorking) {
                return uninstall ? kTextSetupUninstall : kTextSetupInstall;
            }
            if (page == SetupPage::kDone && !uninstall) {
                return kTextSetupOpen;
            }
            return kTextSetupClose;
        default:
            return -1;
    }
}

}  // namespace marlune
