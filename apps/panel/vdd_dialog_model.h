#pragma once
// What the virtual display dialog shows and does, without its window: the
// stage of an installation and its status line, what its outcome does to
// the dialog, and where the dialog and its two buttons sit.

#include <cstdint>
#include <string>
#include <string_view>

#include "apps/panel/panel_items.h"
#include "apps/panel/panel_layout.h"

namespace marlune {

// The dialog's buttons, as its commands name them.
constexpr int kVddInstallButton = 301;
constexpr int kVddCancelButton = 302;

// The installation's stages as the worker posts them.
constexpr int kVddStageDownloading = 0;
constexpr int kVddStageVerifying = 1;
constexpr int kVddStageInstalling = 2;

// No status line.
constexpr int kVddNoStatus = -1;

// The installer's stage name as a stage number: "downloading" 0,
// "verifying" 1, anything else 2.
int VddStageOfName(std::string_view stage);
// The status line's string id for a stage; kVddNoStatus outside 0..2.
int VddStatusTextOfStage(uintptr_t stage);

// What the dialog does once the installation has ended.
enum class VddOutcome {
    kClose,           // it worked: the dialog goes and the panel reads the status again
    kRestore,         // the user refused the elevation: back to the idle dialog
    kRestoreAndWarn,  // back to the idle dialog, and the error is shown
};

// The dialog's state: idle (both buttons, no status line) or busy (no
// buttons, the status line follows the stages). The busy flag lives on the
// UI thread only.
class VddDialogModel {
  public:
    bool busy() const { return busy_; }
    bool buttonsShown() const { return !busy_; }
    int statusText() const { return statusText_; }
    bool CanClose() const { return !busy_; }

    // Install was pressed: false while an installation runs already.
    bool StartInstall();
    // False (nothing changes) for a stage outside 0..2 or when no
    // installation runs.
    bool ShowStage(uintptr_t stage);
    VddOutcome Finish(bool ok, bool cancelled);

  private:
    bool busy_ = false;
    int statusText_ = kVddNoStatus;
};

// Text 45 with the installer's error in it, in the language.
std::string VddErrorText(std::string_view language, const std::string& error);

// The dialog's window: min(372, the work area) x min(148, the work area)
// design units, centred on the panel and kept inside the work area.
PanelRect VddDialogRect(const PanelRect& panel, const PanelRect& work, const PanelScale& scale);

struct VddButtonRects {
    PanelRect install;
    PanelRect cancel;
};
// Install in the bottom-right corner, Cancel to its left.
VddButtonRects VddButtonLayout(int clientWidth, int clientHeight, const PanelScale& scale);

// The status line's width: the whole row while busy, else the part left of
// the buttons.
double VddStatusWidth(int clientWidth, bool busy, const PanelScale& scale);

}  // namespace marlune
