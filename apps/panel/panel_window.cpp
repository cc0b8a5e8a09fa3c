#include "apps/panel/panel_window.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "apps/host_environment.h"
#include "apps/hostapi/host_api_client.h"
#include "apps/panel/access_password.h"
#include "apps/panel/panel_atk.h"
#include "apps/panel/panel_automation.h"
#include "apps/panel/panel_layout.h"
#include "apps/panel/panel_messages.h"
#include "apps/panel/panel_paint.h"
#include "apps/panel/panel_requests.h"
#include "apps/panel/panel_view.h"
#include "apps/panel/password_dialog.h"
#include "apps/panel/service_operation.h"
#include "apps/panel/update_workers.h"
#include "apps/panel/vdd_dialog.h"
#include "apps/setup/install_folder.h"
#include "apps/tray/tray_messages.h"
#include "apps/ui/back_buffer.h"
#include "apps/ui/dialog.h"
#include "apps/ui/draw_primitives.h"
#include "apps/ui/popup_menu.h"
#include "apps/ui/qr_code.h"
#include "apps/ui/render_kit.h"
#include "apps/ui/shadows.h"
#include "apps/ui/tooltip.h"
#include "apps/workers/detached_launch.h"
#include "apps/workers/worker_threads.h"
#include "core/filesystem/process_helpers.h"
#include "core/system/ui_text.h"
#include "core/text/file.h"
#include "core/text/text.h"
#include "platform/clipboard/clipboard.h"
#include "platform/ipc/named_mutex.h"
#include "platform/log/debug_output.h"
#include "platform/servicemanager/elevation.h"
#include "platform/window/window_manager.h"
#include "service/control/service_control.h"
#include "update/version/program_version.h"

namespace marlune {

namespace {

using platform::WindowId;

constexpr char kPanelMutexName[] = "Local\\Marlune.NativePanel";

constexpr uintptr_t kRefreshTimer = 1;
constexpr uint32_t kRefreshIntervalMs = 2000;
constexpr uintptr_t kLinkCopiedTimer = 4;
constexpr uintptr_t kFirstActionTimer = 5;
constexpr uint32_t kFirstActionFlagMs = 600;
constexpr uint32_t kFirstActionMs = 5000;
constexpr uintptr_t kDailyCheckTimer = 6;
constexpr uint32_t kDailyCheckMs = 86400000;
constexpr uintptr_t kCardTimer = 7;
constexpr uint32_t kCardTickMs = 8;
constexpr uintptr_t kSpinnerTimer = 8;
constexpr uint32_t kSpinnerTickMs = 30;
constexpr int kSpinnerStepDegrees = 12;
constexpr uintptr_t kIdCopiedTimer = 15;
// The accessibility bus is served from the panel's loop this often.
constexpr uintptr_t kAccessibilityTimer = 20;
constexpr uint32_t kAccessibilityTickMs = 50;
constexpr uint32_t kCopiedMs = 1600;
constexpr int64_t kElevationWaitMs = 90000;
constexpr int64_t kActivityEveryMs = 30000;
// Within this many design units of the top or the bottom edge a press
// resizes the window.
constexpr int kResizeBorderDip = 5;

enum class StartFlag { kNone, kInstallUpdate, kCheckUpdatesSilent, kCheckUpdates, kShowVddGuide };

StartFlag StartFlagOf(const std::string& text) {
    for (auto [flag, name] : {std::pair{StartFlag::kInstallUpdate, "--install-update"},
                              std::pair{StartFlag::kCheckUpdatesSilent, "--check-updates-silent"},
                              std::pair{StartFlag::kCheckUpdates, "--check-updates"},
                              std::pair{StartFlag::kShowVddGuide, "--show-vdd-guide"}})
        if (text.find(name) != std::string::npos)
            return flag;
    return StartFlag::kNone;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int kCommandSetPassword = 4004;
constexpr int kCommandHide = 4005;
constexpr int kCommandInstallService = 4002;
constexpr int kCommandUninstallService = 4003;
constexpr int kCloseMinimize = 102;
constexpr int kCloseExit = 101;

int ShowBox(WindowId owner, const std::string& caption, const std::string& text, uint32_t flags) {
    return ShowMessageBox(owner, text, caption, flags);
}

class PanelApp final : public AutomationPanel {
  public:
    PanelApp(platform::WindowSystem& ws, StartFlag flag) : ws_(ws), flag_(flag) {}
    ~PanelApp() override {
        stop_.store(true);
        workers_.JoinAll();
    }

    bool Create();
    void Loop();

    // AutomationPanel.
    const PanelItems& Items() const override { return items_; }
    const PanelGeometry& Geometry() const override { return geometry_; }
    int FocusItem() const override { return focus_; }
    bool HasKeyboardFocus() const override { return ws_.Focus() == window_; }
    bool DirectAccessOn() const override { return snapshot_.directEnabled; }
    void ClientOrigin(int* x, int* y) const override {
        const platform::Rect r = ws_.WindowRect(window_);
        *x = r.x;
        *y = r.y;
    }
    PanelRect WindowRect() const override {
        const platform::Rect r = ws_.WindowRect(window_);
        return {r.x, r.y, r.width, r.height};
    }
    std::string Text(int id) const override { return LocalizedText(language_, id); }
    void FocusElement(int id) override;
    void FocusWindow() override { ws_.SetFocus(window_); }
    bool PostActivate(int id) override {
        shiftHeld_ = false;
        return platform::PostMessage(window_, kPanelActivateItem, static_cast<uintptr_t>(id), 0);
    }

  private:
    intptr_t Procedure(WindowId w, uint32_t m, uintptr_t wp, intptr_t lp);
    bool PreTranslate(const platform::Message& m);
    void OnTimer(uintptr_t id);
    void OnMouseMove(int x, int y);
    void OnButtonDown(int x, int y, uintptr_t keys);
    void OnButtonUp(int x, int y);
    void OnKey(uint32_t vk, intptr_t modifiers);
    void Activate(int id);
    void CloseAction();
    void OptionsMenu(bool withAccessItems);
    void StartServiceOperation(bool install);
    void ShowAccessPasswordDialog();
    void Notice(const std::string& caption, const std::string& text, uint32_t icon) {
        ShowBox(window_, caption, text, icon);
    }
    void CopyText(const std::string& text, bool id);
    void NewPin();
    void AskTrayForElevation();
    void UpdateAction();
    void RefreshStatus();
    void OnSnapshot(PanelSnapshot snapshot);
    void OnCheckDone(bool manual, const PanelUpdateCheck& result);
    void OnInstallProgress(int stage, int permille);
    void OnInstallDone(const UpdateInstallResult& result);
    void OnHostRequestDone(uintptr_t kind, const std::optional<std::string>& error);
    void OnServiceDone(bool install, int code);
    void StartUpdateCheck(bool manual);
    void StartUpdateInstall();
    void StartVddInstall();
    void OnVddDone(const vdd_install_result& result);
    void SendSetting(uintptr_t kind, const std::string& path, const std::string& body);
    void RedoView();
    void LayOut();
    void PlaceTooltips(const std::string& updateText);
    void FitHeight();
    void Paint();
    void Repaint() { ws_.Invalidate(window_); }
    void ApplyDpi();
    bool InProgress() const;

    platform::WindowSystem& ws_;
    StartFlag flag_;
    WindowId window_ = 0;
    std::string language_ = DetectSystemLanguage();
    bool portOverride_ = PanelPortOverride() != 0;
    PanelItems items_{};
    PanelGeometry geometry_;
    CardAnimation card_;
    std::optional<int64_t> lastCardTick_;
    PanelSnapshot snapshot_;
    PanelUpdateMemory updateMemory_;
    PanelViewState view_;
    uint8_t qr_[kQrBufferSize] = {};
    bool qrValid_ = false;
    int hover_ = 0, pressed_ = 0, focus_ = 0;
    bool focusRing_ = false;
    bool refreshRunning_ = false;
    bool serviceRunning_ = false;
    bool checkingUpdate_ = false;
    bool pendingPasswordSave_ = false;
    bool userResized_ = false;
    bool shiftHeld_ = false;
    bool spinnerRunning_ = false;  // with the press that activates an item
    int spinnerAngle_ = 0;
    std::optional<int64_t> lastActivity_;
    std::unique_ptr<platform::Clipboard> clipboard_;
    PanelAutomation automation_{this};
    std::unique_ptr<PanelAtkExport> atk_;
    std::unique_ptr<Tooltip> tooltip_;
    LocalPanelHost host_;
    std::atomic<bool> stop_{false};
    WorkerThreads workers_;
    VirtualDisplayDialog vdd_{ws_, language_, [this] { StartVddInstall(); }};
};

bool PanelApp::Create() {
    Kit().dpi = ws_.Dpi();
    InitRenderKit(language_);
    ApplyTheme();
    geometry_.scale = {Kit().dpi, Kit().textScale};
    const PanelScale& s = geometry_.scale;
    const platform::Rect work = ws_.WorkAreaNear(0, 0);
    const int width = std::min(s.Scale(kPanelDesignWidthDip), std::max(1, work.width));
    const int height = std::min(s.Scale(kPanelMinHeightDip), std::max(1, work.height));
    platform::WindowStyle style;
    style.className = kPanelWindowClass;
    style.title = LocalizedText(language_, kTextProductName);
    style.rect = {work.x + (work.width - width) / 2, work.y + (work.height - height) / 2, width,
                  height};
    style.visible = false;
    window_ = ws_.CreateWindow(style, [this](WindowId w, uint32_t m, uintptr_t wp, intptr_t lp) {
        return Procedure(w, m, wp, lp);
    });
    if (!window_)
        return false;
    platform::SetUndecorated(window_);
    tooltip_ = std::make_unique<Tooltip>(ws_, window_);
    // Asked to end by the system (SIGTERM, SIGINT), the panel closes
    // without the close question.
    ws_.DeliverTerminationSignals(window_);
    geometry_.clientWidthPx = width;
    geometry_.clientHeightPx = height;
    card_.SetTarget(kCardHeightDip);
    UpdatePanelView(items_, view_, snapshot_, NowMs());
    FitHeight();
    LayOut();
    ws_.SetTimer(window_, kRefreshTimer, kRefreshIntervalMs);
    ws_.SetTimer(window_, kFirstActionTimer,
                 flag_ == StartFlag::kNone ? kFirstActionMs : kFirstActionFlagMs, false);
    ws_.SetTimer(window_, kDailyCheckTimer, kDailyCheckMs);
    ws_.Show(window_, true);
    ws_.SetForeground(window_);
    atk_ = PanelAtkExport::Start(&automation_);
    if (atk_)
        ws_.SetTimer(window_, kAccessibilityTimer, kAccessibilityTickMs);
    RefreshStatus();
    return true;
}

void PanelApp::Loop() {
    platform::Message m;
    while (ws_.GetMessage(m)) {
        if (PreTranslate(m))
            continue;
        ws_.DispatchMessage(m);
    }
}

// Keys the whole panel knows, whichever part has them.
bool PanelApp::PreTranslate(const platform::Message& m) {
    if (m.message != platform::kWmKeyDown)
        return false;
    if (m.w == platform::kVkF5) {
        RefreshStatus();
        return true;
    }
    const intptr_t both = platform::kKeyShift | platform::kKeyControl;
    if (m.w == platform::kVkF12 && (m.l & both) == both && m.window == window_) {
        // The access-password dialog, from the panel itself (not from the
        // virtual display dialog), needs a host that answers and no port
        // override.
        if (snapshot_.ok && !portOverride_)
            ShowAccessPasswordDialog();
        return true;
    }
    return false;
}

intptr_t PanelApp::Procedure(WindowId w, uint32_t m, uintptr_t wp, intptr_t lp) {
    switch (m) {
        case platform::kWmPaint:
            Paint();
            return 0;
        case platform::kWmSize:
            if (lp != 0) {
                const platform::Rect client = ws_.ClientRect(window_);
                if (client.height != geometry_.clientHeightPx)
                    userResized_ = true;
                geometry_.clientWidthPx = client.width;
                geometry_.clientHeightPx = client.height;
                LayOut();
            }
            return 0;
        case platform::kWmActivate:
            if (wp != platform::kWaInactive && !portOverride_ &&
                (!lastActivity_ || NowMs() - *lastActivity_ >= kActivityEveryMs)) {
                lastActivity_ = NowMs();
                workers_.Start([] {
                    LocalPanelHost host;
                    PostActivity(host);
                });
            }
            return 0;
        case platform::kWmDpiChanged:
            ApplyDpi();
            return 0;
        case platform::kWmMouseMove:
            OnMouseMove(platform::PointParamX(lp), platform::PointParamY(lp));
            if (tooltip_)
                tooltip_->OnMouseMove(platform::PointParamX(lp), platform::PointParamY(lp));
            return 0;
        case platform::kWmMouseLeave:
            if (tooltip_)
                tooltip_->OnMouseLeave();
            if (hover_) {
                hover_ = 0;
                Repaint();
            }
            return 0;
        case platform::kWmLButtonDown:
            if (tooltip_)
                tooltip_->OnButtonDown();
            OnButtonDown(platform::PointParamX(lp), platform::PointParamY(lp), wp);
            return 0;
        case platform::kWmLButtonUp:
            OnButtonUp(platform::PointParamX(lp), platform::PointParamY(lp));
            return 0;
        case platform::kWmMouseWheel:
            if (ScrollByWheel(geometry_, static_cast<int16_t>((wp >> 16) & 0xFFFF),
                              items_[kItemElevate].visible))
                LayOut();
            return 0;
        case platform::kWmKeyDown:
            OnKey(static_cast<uint32_t>(wp), lp);
            return 0;
        case platform::kWmTimer:
            OnTimer(wp);
            return 0;
        case platform::kWmClose:
            CloseAction();
            return 0;
        case kPanelSnapshotMessage:
            refreshRunning_ = false;
            if (PanelSnapshot* s = platform::PayloadOf<PanelSnapshot>(lp))
                OnSnapshot(*s);
            return 0;
        case kPanelServiceDone:
            OnServiceDone(wp != 0, static_cast<int>(lp));
            return 0;
        case kPanelHostRequestDone: {
            auto* error = platform::PayloadOf<std::optional<std::string>>(lp);
            OnHostRequestDone(wp, error ? *error : std::nullopt);
            return 0;
        }
        case kPanelCheckDone:
            if (auto* r = platform::PayloadOf<PanelUpdateCheck>(lp))
                OnCheckDone(wp != 0, *r);
            return 0;
        case kPanelInstallProgress:
            OnInstallProgress(static_cast<int>(wp), static_cast<int>(lp));
            return 0;
        case kPanelInstallDone:
            if (auto* r = platform::PayloadOf<UpdateInstallResult>(lp))
                OnInstallDone(*r);
            return 0;
        case kPanelCheckUpdates:
            StartUpdateCheck(true);
            return 0;
        case kPanelCheckUpdatesSilent:
            StartUpdateCheck(false);
            return 0;
        case kPanelInstallUpdate:
            StartUpdateInstall();
            return 0;
        case kPanelVddStage:
            vdd_.ShowStage(wp);
            return 0;
        case kPanelVddDone:
            if (auto* r = platform::PayloadOf<vdd_install_result>(lp))
                OnVddDone(*r);
            return 0;
        case kPanelActivateItem:
            Activate(static_cast<int>(wp));
            return 0;
        case kPanelSetupFailed:
            view_.waitingForConfirmation = false;
            RedoView();
            return 0;
        case platform::kWmDestroy:
            vdd_.Destroy();
            tooltip_.reset();
            automation_.Disconnect();
            if (atk_)
                atk_->Disconnect();
            stop_.store(true);
            ws_.PostQuitMessage(0);
            return 0;
        default:
            return ws_.DefaultProc(w, m, wp, lp);
    }
}

void PanelApp::OnTimer(uintptr_t id) {
    switch (id) {
        case kRefreshTimer:
            RefreshStatus();
            break;
        case kLinkCopiedTimer:
            ws_.KillTimer(window_, kLinkCopiedTimer);
            view_.linkCopied = false;
            RedoView();
            break;
        case kIdCopiedTimer:
            ws_.KillTimer(window_, kIdCopiedTimer);
            view_.idCopied = false;
            RedoView();
            break;
        case kFirstActionTimer:
            ws_.KillTimer(window_, kFirstActionTimer);
            if (flag_ == StartFlag::kInstallUpdate)
                StartUpdateInstall();
            else if (flag_ == StartFlag::kShowVddGuide)
                vdd_.Open(window_);
            else
                StartUpdateCheck(flag_ == StartFlag::kCheckUpdates);
            break;
        case kDailyCheckTimer:
            StartUpdateCheck(false);
            break;
        case kCardTimer: {
            const int64_t now = NowMs();
            std::optional<double> dt;
            if (lastCardTick_)
                dt = (now - *lastCardTick_) / 1000.0;
            lastCardTick_ = now;
            if (!card_.Step(dt)) {
                ws_.KillTimer(window_, kCardTimer);
                lastCardTick_.reset();
            }
            geometry_.cardHeight = card_.height();
            LayOut();
            break;
        }
        case kAccessibilityTimer:
            if (atk_)
                atk_->Pump();
            break;
        case kSpinnerTimer:
            spinnerAngle_ = (spinnerAngle_ + kSpinnerStepDegrees) % 360;
            Repaint();
            break;
        default:
            break;
    }
}

void PanelApp::OnMouseMove(int x, int y) {
    const int hit = HitTestPanel(items_, geometry_, x, y);
    const int hover = hit && items_[hit].enabled ? hit : 0;
    if (hover != hover_) {
        hover_ = hover;
        Repaint();
    }
    ws_.TrackMouseLeave(window_);
}

void PanelApp::OnButtonDown(int x, int y, uintptr_t keys) {
    shiftHeld_ = (keys & platform::kMkShift) != 0;
    const int hit = HitTestPanel(items_, geometry_, x, y);
    if (hit && items_[hit].visible && items_[hit].enabled) {
        ws_.SetFocus(window_);
        ws_.SetCapture(window_);
        pressed_ = hover_ = focus_ = hit;
        focusRing_ = false;
        Repaint();
        return;
    }
    // Any empty spot drags the window; its top and bottom edges resize it.
    const platform::Rect r = ws_.WindowRect(window_);
    const int border = geometry_.scale.Scale(kResizeBorderDip);
    platform::MoveResize what = platform::MoveResize::kMove;
    if (y < border)
        what = platform::MoveResize::kTop;
    else if (y >= geometry_.clientHeightPx - border)
        what = platform::MoveResize::kBottom;
    if (what != platform::MoveResize::kMove)
        userResized_ = true;
    ws_.ReleaseCapture();
    platform::BeginMoveResize(window_, r.x + x, r.y + y, what);
}

void PanelApp::OnButtonUp(int x, int y) {
    const int pressed = pressed_;
    pressed_ = 0;
    ws_.ReleaseCapture();
    Repaint();
    if (pressed && HitTestPanel(items_, geometry_, x, y) == pressed)
        Activate(pressed);
}

void PanelApp::OnKey(uint32_t vk, intptr_t modifiers) {
    if (vk == platform::kVkTab) {
        const bool back = (modifiers & platform::kKeyShift) != 0;
        int id = focus_;
        for (int i = 0; i < kLastActiveItem; ++i) {
            id = back ? (id <= kFirstActiveItem ? kLastActiveItem : id - 1)
                      : (id >= kLastActiveItem ? kFirstActiveItem : id + 1);
            if (items_[id].visible && items_[id].enabled)
                break;
        }
        focus_ = id;
        focusRing_ = true;
        if (ScrollIntoView(geometry_, items_[id], items_[kItemElevate].visible))
            LayOut();
        Repaint();
    } else if ((vk == platform::kVkReturn || vk == platform::kVkSpace) && focus_) {
        Activate(focus_);
    }
}

void PanelApp::FocusElement(int id) {
    ws_.SetFocus(window_);
    focus_ = id;
    focusRing_ = true;
    if (ScrollIntoView(geometry_, items_[id], items_[kItemElevate].visible))
        LayOut();
    Repaint();
}

bool PanelApp::InProgress() const {
    return view_.updateOperationRunning || UpdateStateIsBusy(snapshot_.updateState);
}

void PanelApp::Activate(int id) {
    if (id < kFirstActiveItem || id > kLastActiveItem || !items_[id].visible || !items_[id].enabled)
        return;
    switch (id) {
        case kItemMenu:
            OptionsMenu(shiftHeld_);
            break;
        case kItemMinimise:
            platform::MinimizeWindow(window_);
            break;
        case kItemClose:
            CloseAction();
            break;
        case kItemSupportId:
            CopyText(snapshot_.bridgeId, true);
            break;
        case kItemCopyLink:
            if (!snapshot_.addresses.empty())
                CopyText(ShareLinkOf(snapshot_.addresses[view_.chosenAddress]), false);
            break;
        case kItemNewPin:
            NewPin();
            break;
        case kItemElevate:
            AskTrayForElevation();
            break;
        case kItemUpdate:
            UpdateAction();
            break;
        default:
            break;
    }
}

// Closing asks whether to leave Marlune running in the notification area;
// without a question to ask (no tray, a test host, the service) it closes.
// A dialog that cannot be shown counts as "minimise to the notification
// area": the panel goes and the tray stays.
void PanelApp::CloseAction() {
    const WindowId tray = platform::FindWindowByClass(kHostWindowClass);
    if (!tray || portOverride_ || IsMainServiceInstalled()) {
        ws_.DestroyWindow(window_);
        return;
    }
    DialogSpec spec;
    spec.owner = window_;
    spec.caption = Text(kTextProductName);
    spec.instruction = Text(kTextCloseQuestion);
    spec.content = Text(kTextCloseExplanation);
    spec.buttons = {{kCloseMinimize, Text(kTextMinimizeToTray)},
                    {kCloseExit, Text(kTextExit)},
                    {kIdCancel, Text(kTextPasswordCancel)}};
    spec.defaultId = kCloseMinimize;
    spec.cancelId = kIdCancel;
    int choice = RunDialog(spec);
    if (choice == 0)
        choice = kCloseMinimize;
    if (choice == kIdCancel || !ws_.IsWindow(window_))
        return;
    if (choice == kCloseExit)
        platform::PostMessage(tray, platform::kWmClose, 0, 0);
    ws_.DestroyWindow(window_);
}

void PanelApp::OptionsMenu(bool withAccessItems) {
    std::vector<PopupMenuItem> menu;
    const bool accessUsable = snapshot_.ok && !portOverride_;
    if (withAccessItems) {
        menu.push_back(
            {kCommandSetPassword,
             Text(snapshot_.passwordSet ? kTextChangeAccessPassword : kTextSetAccessPassword),
             false, !accessUsable});
        menu.push_back(
            {kCommandHide, Text(kTextHideInConsole), snapshot_.bridgeHidden, !accessUsable});
        menu.push_back({0, {}, false, false});
    }
    const bool installed = IsMainServiceInstalled();
    menu.push_back({installed ? kCommandUninstallService : kCommandInstallService,
                    Text(installed ? kTextUninstallService : kTextInstallService), false,
                    serviceRunning_ || portOverride_});
    const platform::Rect r = ws_.WindowRect(window_);
    const PanelRect& button = items_[kItemMenu].rect;
    const int choice = RunPopupMenu(window_, r.x + button.right(),
                                    r.y + button.bottom() + geometry_.scale.Scale(4), menu, true);
    if (!ws_.IsWindow(window_))
        return;
    if (choice == kCommandSetPassword) {
        ShowAccessPasswordDialog();
    } else if (choice == kCommandHide) {
        SendSetting(snapshot_.bridgeHidden ? kRequestUnhide : kRequestHide, kBridgePath,
                    ConsoleHiddenBody(!snapshot_.bridgeHidden));
    } else if (choice == kCommandInstallService || choice == kCommandUninstallService) {
        const bool install = choice == kCommandInstallService;
        if (ShowBox(window_, Text(kTextProductName),
                    Text(install ? kTextInstallServiceNotice : kTextUninstallServiceNotice),
                    kMbOkCancel | kMbIconInformation) == kIdOk)
            StartServiceOperation(install);
    }
}

void PanelApp::ShowAccessPasswordDialog() {
    PasswordDialogResult r =
        RunAccessPasswordDialog(ws_, window_, snapshot_.passwordSet, language_);
    if (r.action == kIdOk || r.action == kPasswordRemove) {
        // An empty text removes the password.
        pendingPasswordSave_ = !r.password.empty();
        std::string body = AccessPasswordBody(r.password);
        SendSetting(kRequestDirect, kDirectPath, body);
        WipeText(body);
    }
    WipeText(r.password);
}

void PanelApp::StartServiceOperation(bool install) {
    if (serviceRunning_)
        return;
    serviceRunning_ = true;
    RedoView();
    const WindowId window = window_;
    const int pid = static_cast<int>(getpid());
    workers_.Start([window, install, pid] {
        const int code =
            RunServiceOperation(platform::CurrentElevator(), OwnExecutablePath(), install, pid);
        platform::PostMessage(window, kPanelServiceDone, install ? 1 : 0, code);
    });
}

void PanelApp::CopyText(const std::string& text, bool id) {
    if (!clipboard_)
        clipboard_ = platform::MakeX11Clipboard({});
    uint32_t error = 0;
    std::unique_ptr<platform::OpenedClipboard> opened =
        clipboard_ ? clipboard_->Open(&error) : nullptr;
    if (!opened || !opened->Empty() || !opened->SetData(platform::ClipboardFormat::kText, text)) {
        Notice(Text(kTextProductName), Text(kTextClipboardBusy), kMbIconInformation);
        return;
    }
    if (id) {
        view_.idCopied = true;
        ws_.SetTimer(window_, kIdCopiedTimer, kCopiedMs, false);
    } else {
        view_.linkCopied = true;
        ws_.SetTimer(window_, kLinkCopiedTimer, kCopiedMs, false);
    }
    RedoView();
}

void PanelApp::NewPin() {
    SendSetting(kRequestDirect, kDirectPath, RotatePinBody());
}

void PanelApp::SendSetting(uintptr_t kind, const std::string& path, const std::string& body) {
    const WindowId window = window_;
    workers_.Start([window, kind, path, text = std::string(body)]() mutable {
        LocalPanelHost host;
        auto error =
            std::make_unique<std::optional<std::string>>(PostHostSetting(host, path, text));
        WipeText(text);  // it may hold the access password
        platform::PostPayload(window, kPanelHostRequestDone, kind, std::move(error));
    });
}

void PanelApp::AskTrayForElevation() {
    const WindowId tray = platform::FindWindowByClass(kHostWindowClass);
    if (!tray)
        return;
    platform::PostMessage(tray, kTraySessionSetupRequest, 0, 0);
    view_.waitingForConfirmation = true;
    view_.waitingDeadlineMs = NowMs() + kElevationWaitMs;
    RedoView();
}

void PanelApp::UpdateAction() {
    if (InProgress())
        return;
    const std::string& state = snapshot_.updateState;
    if (state != "available" && state != "error") {
        StartUpdateCheck(true);
        return;
    }
    const bool throughHost = snapshot_.manualKnown ? snapshot_.manualText.empty()
                                                   : !portOverride_ && IsMainServiceInstalled();
    if (throughHost) {
        StartUpdateInstall();
        return;
    }
    std::string version = snapshot_.updateAvailable;
    if (version.empty() && updateMemory_.lastCheck)
        version = updateMemory_.lastCheck->available;
    // A portable copy does not update itself: the product's page has it.
    if (ShowBox(
            window_, Text(kTextUpdateAvailable),
            ReplaceAll(Text(kTextPortableUpdate), "{version}", version.empty() ? "nuova" : version),
            kMbYesNo | kMbIconInformation) == kIdYes)
        LaunchDetached({"/usr/bin/xdg-open", kProductDownloadPage});
}

void PanelApp::RefreshStatus() {
    if (refreshRunning_ || platform::IsWindowMinimized(window_))
        return;
    refreshRunning_ = true;
    const WindowId window = window_;
    workers_.Start([window] {
        LocalPanelHost host;
        auto snapshot = std::make_unique<PanelSnapshot>(ReadPanelSnapshot(host));
        platform::PostPayload(window, kPanelSnapshotMessage, 0, std::move(snapshot));
    });
}

void PanelApp::OnSnapshot(PanelSnapshot fresh) {
    snapshot_ = MergePanelSnapshot(std::move(fresh), snapshot_, updateMemory_,
                                   view_.updateOperationRunning, program_version());
    language_ = snapshot_.language;
    view_.started = true;
    RedoView();
}

void PanelApp::StartUpdateCheck(bool manual) {
    if (checkingUpdate_ || view_.updateOperationRunning)
        return;
    checkingUpdate_ = true;
    const WindowId window = window_;
    const std::string language = snapshot_.language, skipped = snapshot_.skippedUpdateVersion;
    workers_.Start([window, manual, language, skipped] {
        LocalPanelHost host;
        auto result = std::make_unique<PanelUpdateCheck>(
            RunUpdateCheck(host, manual, language, skipped, nullptr, program_version()));
        platform::PostPayload(window, kPanelCheckDone, manual ? 1 : 0, std::move(result));
    });
}

void PanelApp::OnCheckDone(bool manual, const PanelUpdateCheck& r) {
    checkingUpdate_ = false;
    if (!r.ok) {
        if (manual)
            Notice(Text(kTextUpdateCheckFailed),
                   ReplaceAll(Text(kTextUpdateCheckError), "{error}", r.error), kMbIconWarning);
        return;
    }
    if (r.fromHost) {
        snapshot_.manualKnown = true;
        snapshot_.manualText = r.manual;
    }
    if (r.updateAvailable) {
        updateMemory_.lastCheck = r;
        if (!InProgress()) {
            snapshot_.updateState = "available";
            snapshot_.updateCurrent = r.currentVersion;
            snapshot_.updateAvailable = r.available;
            RedoView();
        }
        return;
    }
    updateMemory_.lastCheck.reset();
    if (!InProgress() && snapshot_.updateState != "idle") {
        snapshot_.updateState = "idle";
        snapshot_.updateAvailable.clear();
        RedoView();
    }
    if (manual)
        Notice(Text(kTextUpToDate),
               ReplaceAll(Text(kTextLatestVersion), "{version}", r.currentVersion),
               kMbIconInformation);
}

void PanelApp::StartUpdateInstall() {
    if (view_.updateOperationRunning)
        return;
    view_.updateOperationRunning = true;
    snapshot_.updateState = "downloading";
    snapshot_.updateProgress = 0;
    RedoView();
    const WindowId window = window_;
    const int pid = static_cast<int>(getpid());
    workers_.Start([this, window, pid] {
        LocalPanelHost host;
        auto result = std::make_unique<UpdateInstallResult>(RunUpdateInstall(
            host, pid, SystemWorkerClock(),
            [window](int stage, int permille) {
                platform::PostMessage(window, kPanelInstallProgress, stage, permille);
            },
            &stop_));
        platform::PostPayload(window, kPanelInstallDone, 0, std::move(result));
    });
}

void PanelApp::OnInstallProgress(int stage, int permille) {
    static const char* const kStates[] = {"downloading", "verifying", "installing"};
    if (stage < kStageDownloading || stage > kStageInstalling)
        return;
    snapshot_.updateState = kStates[stage];
    snapshot_.updateProgress =
        stage == kStageDownloading && permille <= kProgressPermilleMax ? permille / 1000.0 : 1.0;
    RedoView();
}

void PanelApp::OnInstallDone(const UpdateInstallResult& r) {
    view_.updateOperationRunning = false;
    if (r) {
        // The host starts a new panel once it runs again.
        ws_.DestroyWindow(window_);
        return;
    }
    snapshot_.updateState = "error";
    RedoView();
    if (!r.error().empty())
        Notice(Text(kTextUpdateAvailable), r.error(), kMbIconWarning);
}

// The installation runs on a worker; the dialog hears of it through the
// panel window's messages.
void PanelApp::StartVddInstall() {
    const WindowId window = window_;
    workers_.Start([window] { RunVddInstallWorker(window); });
}

void PanelApp::OnVddDone(const vdd_install_result& result) {
    // A display that is there now shows in the host's status.
    if (vdd_.Finish(result, window_))
        RefreshStatus();
}

void PanelApp::OnHostRequestDone(uintptr_t kind, const std::optional<std::string>& error) {
    const bool passwordSave = kind == kRequestDirect && pendingPasswordSave_;
    if (kind == kRequestDirect)
        pendingPasswordSave_ = false;
    if (error) {
        Notice(Text(kTextProductName), *error, kMbIconWarning);
    } else if (kind == kRequestHide) {
        Notice(Text(kTextHideInConsole), Text(kTextHiddenInConsole), kMbIconInformation);
    } else if (kind == kRequestUnhide) {
        Notice(Text(kTextHideInConsole), Text(kTextShownInConsole), kMbIconInformation);
    } else if (passwordSave) {
        Notice(Text(kTextAccessPassword), Text(kTextPasswordSaved), kMbIconInformation);
    }
    RefreshStatus();
}

void PanelApp::OnServiceDone(bool install, int code) {
    serviceRunning_ = false;
    if (code == 0) {
        // The installed copy takes over from this one; after an uninstall
        // (or when this is the installed copy) this copy's tray starts.
        const std::string own = OwnExecutablePath();
        const std::string installed = DefaultInstallFolder() + "/marlune";
        if (install && FileExists(installed) && !IsSameFile(installed, own)) {
            LaunchDetached({installed});
            ws_.DestroyWindow(window_);
            return;
        }
        if (!own.empty() && FileExists(own))
            LaunchDetached({own, "--tray"});
    } else if (code != kErrorCancelled) {
        Notice(Text(kTextProductName),
               Text(install ? kTextInstallServiceFailed : kTextUninstallServiceFailed),
               kMbIconWarning);
    }
    RedoView();
    RefreshStatus();
}

void PanelApp::RedoView() {
    const PanelViewChanges changes = UpdatePanelView(items_, view_, snapshot_, NowMs());
    if (changes.shareLinkChanged) {
        qrValid_ = !view_.shareLink.empty() &&
                   EncodeQrBytes(reinterpret_cast<const uint8_t*>(view_.shareLink.data()),
                                 view_.shareLink.size(), qr_);
    }
    if (changes.spinnerRunning != spinnerRunning_) {
        spinnerRunning_ = changes.spinnerRunning;
        if (spinnerRunning_)
            ws_.SetTimer(window_, kSpinnerTimer, kSpinnerTickMs);
        else
            ws_.KillTimer(window_, kSpinnerTimer);
    }
    if (changes.elevateVisibilityChanged) {
        FitHeight();
        if (card_.SetTarget(kCardHeightDip))
            ws_.SetTimer(window_, kCardTimer, kCardTickMs);
    }
    // A status that changed nothing on display costs no paint.
    if (changes.changedItems.empty() && !changes.elevateVisibilityChanged)
        return;
    LayOut();
    if (atk_)
        atk_->Changed();
}

void PanelApp::LayOut() {
    const std::string pill = ResolvePanelText(items_[kItemPill].text, language_);
    const std::string update = ResolvePanelText(items_[kItemUpdate].text, language_);
    const bool showsText = snapshot_.updateState == "idle" && !view_.updateOperationRunning;
    const double scale = geometry_.scale.ScaleF(1);
    LayOutPanel(items_, geometry_, MeasureText(pill, kFormatBodySemibold) / scale,
                MeasureText(update, UpdateButtonFormat()) / scale, showsText);
    PlaceTooltips(update);
    Repaint();
}

// The tips of the title bar's options, the ID, the new PIN, the request for
// administrator rights and the update button (whose state its badge or
// ring alone shows), each over its item where it can be seen.
void PanelApp::PlaceTooltips(const std::string& updateText) {
    if (!tooltip_)
        return;
    const PanelRect band{0, geometry_.ScrollTop(), geometry_.clientWidthPx,
                         geometry_.ScrollBottom() - geometry_.ScrollTop()};
    for (auto [id, text] :
         {std::pair{kItemElevate, Text(kTextAdminNeededFor)},
          std::pair{kItemNewPin, Text(kTextNewPin)}, std::pair{kItemUpdate, updateText},
          std::pair{kItemMenu, Text(kTextMoreOptions)},
          std::pair{kItemSupportId, Text(kTextCopyId)}}) {
        const PanelItem& item = items_[id];
        PanelRect r = item.visible ? ItemRectOnScreen(item, geometry_) : PanelRect{};
        if (item.scrolls)
            r = Intersect(r, band);
        tooltip_->SetTool(id, {r.x, r.y, r.w, r.h}, text);
    }
}

void PanelApp::FitHeight() {
    const platform::Rect r = ws_.WindowRect(window_);
    const platform::Rect work = ws_.WorkAreaNear(r.x + r.width / 2, r.y + r.height / 2);
    HeightFitInput in;
    in.scale = geometry_.scale;
    in.elevateVisible = items_[kItemElevate].visible;
    in.userResized = userResized_;
    in.windowTop = r.y;
    in.clientHeight = geometry_.clientHeightPx;
    in.frameHeight = 0;
    in.workTop = work.y;
    in.workBottom = work.bottom();
    if (std::optional<HeightFit> fit = FitPanelHeight(in)) {
        ws_.MoveWindow(window_, {r.x, fit->windowTop, r.width, fit->clientHeight});
        geometry_.clientHeightPx = fit->clientHeight;
    }
}

void PanelApp::ApplyDpi() {
    Kit().dpi = ws_.Dpi();
    InitRenderKit(language_);
    geometry_.scale = {Kit().dpi, Kit().textScale};
    FitHeight();
    LayOut();
}

void PanelApp::Paint() {
    const platform::Rect client = ws_.ClientRect(window_);
    BackBuffer back(std::max(1, client.width), std::max(1, client.height));
    ScopedRenderTarget target(back.context(), true);
    RebuildShadows();
    PanelPaintState s;
    s.items = &items_;
    s.geometry = &geometry_;
    s.language = language_;
    s.hover = hover_;
    s.pressed = pressed_;
    s.focus = focus_;
    s.focusRing = focusRing_ && HasKeyboardFocus();
    s.stateTone = view_.stateTone;
    s.positive = view_.pillPositive;
    s.pinShown = items_[kItemPinLine].text.id < 0;
    s.linkCopied = view_.linkCopied;
    s.updateState = snapshot_.updateState;
    s.updateProgress = snapshot_.updateProgress;
    s.updateOperationRunning = view_.updateOperationRunning;
    s.spinnerAngle = spinnerAngle_;
    s.qr = qrValid_ ? qr_ : nullptr;
    s.versionLabel = "v" + program_version();
    PaintPanel(s);
    back.PresentTo(ws_, window_);
}

// Another panel runs: it comes forward and gets the start's request.
int RaiseRunningPanel(StartFlag flag) {
    const WindowId window = platform::FindWindowByClass(kPanelWindowClass);
    if (!window)
        return 0;
    platform::ActivateWindow(window);
    if (flag == StartFlag::kInstallUpdate)
        platform::PostMessage(window, kPanelInstallUpdate, 0, 0);
    else if (flag == StartFlag::kCheckUpdates)
        platform::PostMessage(window, kPanelCheckUpdates, 0, 0);
    else if (flag == StartFlag::kCheckUpdatesSilent)
        platform::PostMessage(window, kPanelCheckUpdatesSilent, 0, 0);
    return 0;
}

}  // namespace

int RunPanel(const std::string& commandText) {
    HostOptionsFromEnvironment();  // where the named objects and the user's settings are
    const StartFlag flag = StartFlagOf(commandText);
    const uint16_t port = PanelPortOverride();
    const std::string mutexName =
        port ? std::string(kPanelMutexName) + "." + std::to_string(port) : kPanelMutexName;
    bool exists = false;
    std::unique_ptr<platform::NamedMutex> mutex = platform::NamedMutex::Create(mutexName, &exists);
    if (!mutex && exists)
        return RaiseRunningPanel(flag);
    auto opened = platform::WindowSystem::Open();
    if (!opened) {
        std::fprintf(stderr, "marlune: %s\n", opened.error().c_str());
        return 1;
    }
    std::unique_ptr<platform::WindowSystem> ws = std::move(opened).value();
    int result = 0;
    {
        PanelApp app(*ws, flag);
        if (!app.Create())
            result = 1;
        else
            app.Loop();
    }
    ReleaseRenderKit();
    return result;
}

}  // namespace marlune
