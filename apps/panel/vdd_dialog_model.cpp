#include "apps/panel/vdd_dialog_model.h"

#include <algorithm>

#include "core/system/ui_text.h"
#include "core/text/text.h"

namespace marlune {

namespace {

// The dialog's size in design units.
constexpr int kDialogWidthDip = 372;
constexpr int kDialogHeightDip = 148;
// Its buttons: height, the margin to the client's edges, the gap between
// them, and their widths.
constexpr int kButtonHeightDip = 32;
constexpr int kMarginDip = 20;
constexpr int kButtonGapDip = 8;
constexpr int kInstallWidthDip = 104;
constexpr int kCancelWidthDip = 78;
// The status line leaves this much of the row to the margins, and this
// much (margins and both buttons) when the buttons are shown.
constexpr double kStatusInsetBusyDip = 40;
constexpr double kStatusInsetIdleDip = 230;

}  // namespace

int VddStageOfName(std::string_view stage) {
    if (stage == "downloading")
        return kVddStageDownloading;
    if (stage == "verifying")
        return kVddStageVerifying;
    return kVddStageInstalling;
}

int VddStatusTextOfStage(uintptr_t stage) {
    switch (stage) {
        case kVddStageDownloading:
            return kTextVddDownloading;
        case kVddStageVerifying:
            return kTextVddVerifying;
        case kVddStageInstalling:
            return kTextVddInstalling;
        default:
            return kVddNoStatus;
    }
}

bool VddDialogModel::StartInstall() {
    if (busy_)
        return false;
    busy_ = true;
    statusText_ = kTextVddDownloading;
    return true;
}

bool VddDialogModel::ShowStage(uintptr_t stage) {
    const int text = VddStatusTextOfStage(stage);
    if (!busy_ || text == kVddNoStatus)
        return false;
    statusText_ = text;
    return true;
}

VddOutcome VddDialogModel::Finish(bool ok, bool cancelled) {
    busy_ = false;
    if (ok)
        return VddOutcome::kClose;
    statusText_ = kVddNoStatus;
    return cancelled ? VddOutcome::kRestore : VddOutcome::kRestoreAndWarn;
}

std::string VddErrorText(std::string_view language, const std::string& error) {
    return ReplaceAll(LocalizedText(language, kTextVddErrorMessage), "{error}", error);
}

PanelRect VddDialogRect(const PanelRect& panel, const PanelRect& work, const PanelScale& scale) {
    PanelRect r;
    r.w = std::max(1, std::min(scale.Scale(kDialogWidthDip), work.w));
    r.h = std::max(1, std::min(scale.Scale(kDialogHeightDip), work.h));
    r.x = panel.x + (panel.w - r.w) / 2;
    r.y = panel.y + (panel.h - r.h) / 2;
    r.x = std::max(work.x, std::min(r.x, work.right() - r.w));
    r.y = std::max(work.y, std::min(r.y, work.bottom() - r.h));
    return r;
}

VddButtonRects VddButtonLayout(int clientWidth, int clientHeight, const PanelScale& scale) {
    const int height = scale.Scale(kButtonHeightDip);
    const int margin = scale.Scale(kMarginDip);
    VddButtonRects r;
    r.install.w = scale.Scale(kInstallWidthDip);
    r.install.h = height;
    r.install.x = clientWidth - margin - r.install.w;
    r.install.y = clientHeight - margin - height;
    r.cancel.w = scale.Scale(kCancelWidthDip);
    r.cancel.h = height;
    r.cancel.x = r.install.x - scale.Scale(kButtonGapDip) - r.cancel.w;
    r.cancel.y = r.install.y;
    return r;
}

double VddStatusWidth(int clientWidth, bool busy, const PanelScale& scale) {
    return clientWidth - scale.ScaleF(busy ? kStatusInsetBusyDip : kStatusInsetIdleDip);
}

}  // namespace marlune
