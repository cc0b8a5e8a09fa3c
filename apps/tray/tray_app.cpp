#include "apps/tray/tray_app.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "apps/host_environment.h"
#include "apps/hostapi/host_api_client.h"
#include "apps/panel/panel_messages.h"
#include "apps/tray/tray_icon.h"
#include "apps/tray/tray_messages.h"
#include "apps/tray/tray_notices.h"
#include "apps/tray/tray_system.h"
#include "apps/ui/popup_menu.h"
#include "apps/ui/render_kit.h"
#include "apps/workers/worker_threads.h"
#include "core/filesystem/process_helpers.h"
#include "core/sessions/session_info.h"
#include "core/sessions/session_mode.h"
#include "core/system/ui_text.h"
#include "core/text/text.h"
#include "host/api/app_icon.h"
#include "host/api/elevation_request.h"
#include "host/main/host_main.h"
#include "platform/log/debug_output.h"
#include "stream/capture/wgc_bridge_server.h"

namespace marlune {

namespace {

using platform::WindowId;

constexpr char kProductName[] = "Marlune";

constexpr uintptr_t kUpdateNoticeTimer = 42;
constexpr uint32_t kUpdateNoticeIntervalMs = 60000;
constexpr uintptr_t kLeftoverTimer = 43;
constexpr uint32_t kLeftoverDelayMs = 180000;
constexpr uintptr_t kConnectionPollTimer = 44;
constexpr uint32_t kConnectionPollIntervalMs = 2000;

constexpr int kWaitForServiceHostMs = 5000;
// The icon's pixmap: what panels draw at 22 to 48 pixels scales well from it.
constexpr int kIconPixels = 64;
// The tip and the balloon's texts are cut where the shell's buffers end.
constexpr size_t kTipLimit = 127;
constexpr size_t kBalloonTitleLimit = 63;
constexpr size_t kBalloonTextLimit = 255;

std::string Text(int id) {
    // Always the desktop's language, never the user's setting.
    return LocalizedText(DetectSystemLanguage(), id);
}

// Cut at a character boundary at or below limit bytes.
std::string Truncated(std::string text, size_t limit) {
    if (text.size() <= limit)
        return text;
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    return text;
}

platform::TrayIconPixmap IconPixmap() {
    platform::TrayIconPixmap pixmap;
    const std::vector<uint8_t> rgba = RenderAppIconRgba(kIconPixels);
    if (rgba.empty())
        return pixmap;
    pixmap.width = pixmap.height = kIconPixels;
    pixmap.argb.resize(rgba.size());
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        pixmap.argb[i] = rgba[i + 3];
        pixmap.argb[i + 1] = rgba[i];
        pixmap.argb[i + 2] = rgba[i + 1];
        pixmap.argb[i + 3] = rgba[i + 2];
    }
    return pixmap;
}

std::vector<platform::TrayMenuItem> MenuItems(const std::string& knownUpdateVersion) {
    std::vector<platform::TrayMenuItem> items;
    for (const TrayMenuEntry& entry : TrayMenu(knownUpdateVersion)) {
        platform::TrayMenuItem item;
        item.id = entry.command;
        item.separator = entry.command == 0;
        if (!item.separator)
            item.label = ReplaceAll(Text(entry.textId), "{version}", entry.version);
        items.push_back(item);
    }
    return items;
}

class TrayApp {
  public:
    TrayApp(platform::WindowSystem& windows, TrayStart start, HostOptions hostOptions)
        : windows_(windows), start_(std::move(start)), hostOptions_(hostOptions) {}

    int Run();

  private:
    intptr_t Procedure(WindowId window, uint32_t message, uintptr_t w, intptr_t l);
    void OnIconEvent(intptr_t event);
    void OnMenuCommand(int command);
    void OnTimer(uintptr_t id);
    void OnSessionSetupRequest();
    void OnSessionSetupDone(bool ok);
    void OnUpdateVersion(const std::string& version);
    void OnConnectionState(bool connected);
    void ShowBalloon(const TrayBalloon& balloon);
    void StartHostThread();
    void StartBridgeThread();
    void SwitchToServiceHost();
    void HostThread();

    platform::WindowSystem& windows_;
    TrayStart start_;
    HostOptions hostOptions_;
    WindowId window_ = 0;
    std::unique_ptr<TrayIcon> icon_;
    TrayNotices notices_;
    WorkerThreads workers_;
    std::atomic<bool> trayStop_{false};
    std::atomic<bool> hostStop_{false};
    std::atomic<bool> switching_{false};
    std::atomic<bool> hostedElsewhere_{false};
    std::atomic<bool> updateNoticeRunning_{false};
    std::atomic<bool> connectionPollRunning_{false};
    bool sessionSetupRunning_ = false;
    std::atomic<int> exitCode_{0};
    std::thread hostThread_;
    std::thread bridgeThread_;
};

int TrayApp::Run() {
    hostedElsewhere_.store(start_.hostedElsewhere);
    platform::WindowStyle style;
    style.className = kHostWindowClass;
    style.title = kProductName;
    style.rect = {0, 0, 1, 1};
    style.visible = false;
    style.toolWindow = true;
    window_ = windows_.CreateWindow(style, [this](WindowId wnd, uint32_t m, uintptr_t w,
                                                  intptr_t l) { return Procedure(wnd, m, w, l); });
    if (!window_)
        return 1;
    // Asked to end by the system (SIGTERM, SIGINT), the tray ends as on Quit.
    windows_.DeliverTerminationSignals(window_);
    const WindowId window = window_;
    // A technician's request for administrator rights comes from the host.
    SetElevationRequester(
        [window] { platform::PostMessage(window, kTraySessionSetupRequest, 0, 0); });
    icon_ = std::make_unique<TrayIcon>(window_, IconPixmap(), kProductName, MenuItems(""));
    windows_.SetTimer(window_, kUpdateNoticeTimer, kUpdateNoticeIntervalMs);
    windows_.SetTimer(window_, kLeftoverTimer, kLeftoverDelayMs, false);
    windows_.SetTimer(window_, kConnectionPollTimer, kConnectionPollIntervalMs);
    if (hostedElsewhere_.load()) {
        StartBridgeThread();
    } else {
        hostStop_.store(false);
        StartHostThread();
    }
    if (!start_.quiet) {
        if (hostedElsewhere_.load()) {
            MachineTrayStartSystem system(trayStop_);
            system.WaitForHost(kWaitForServiceHostMs);
        }
        OpenPanel("");
    }
    platform::Message message;
    while (windows_.GetMessage(message))
        windows_.DispatchMessage(message);
    SetElevationRequester(nullptr);
    trayStop_.store(true);
    hostStop_.store(true);
    icon_.reset();
    if (bridgeThread_.joinable())
        bridgeThread_.join();
    if (hostThread_.joinable())
        hostThread_.join();
    workers_.JoinAll();
    return exitCode_.load();
}

intptr_t TrayApp::Procedure(WindowId window, uint32_t message, uintptr_t w, intptr_t l) {
    switch (message) {
        case kTrayIconMessage:
            OnIconEvent(l);
            return 0;
        case kTrayMenuCommandMessage:
            OnMenuCommand(static_cast<int>(w));
            return 0;
        case kTraySessionSetupRequest:
            OnSessionSetupRequest();
            return 0;
        case kTraySessionSetupDone:
            OnSessionSetupDone(w != 0);
            return 0;
        case kTrayUpdateVersion: {
            const std::string* version = platform::PayloadOf<std::string>(l);
            OnUpdateVersion(version ? *version : std::string());
            return 0;
        }
        case kTrayConnectionState:
            if (!trayStop_.load())
                OnConnectionState(w != 0);
            return 0;
        case platform::kWmTimer:
            OnTimer(w);
            return 0;
        case platform::kWmDestroy:
            trayStop_.store(true);
            windows_.PostQuitMessage(0);
            return 0;
        default:
            return windows_.DefaultProc(window, message, w, l);
    }
}

void TrayApp::OnIconEvent(intptr_t event) {
    if (event == kIconPrimaryClick) {
        OpenPanel("");
    } else if (event == kBalloonUserClick) {
        switch (notices_.OnBalloonClick()) {
            case BalloonClick::kInstallUpdate:
                OpenPanel("--install-update");
                break;
            case BalloonClick::kOpenPanel:
                OpenPanel("");
                break;
            case BalloonClick::kNothing:
                break;
        }
    }
    // A docked icon's secondary click shows the menu here; the
    // StatusNotifierItem's menu is the desktop's to show.
    if (event == kIconSecondaryClick) {
        std::vector<PopupMenuItem> items;
        for (const platform::TrayMenuItem& item : MenuItems(notices_.knownUpdateVersion()))
            items.push_back({item.separator ? 0 : item.id, item.label, false, false});
        if (!Kit().formats[kFormatBody]) {
            Kit().dpi = windows_.Dpi();
            InitRenderKit(DetectSystemLanguage());
            ApplyTheme();
        }
        int x = 0, y = 0;
        windows_.PointerPosition(x, y);
        windows_.SetForeground(window_);
        if (const int command = RunPopupMenu(window_, x, y, items, false))
            OnMenuCommand(command);
    }
}

void TrayApp::OnMenuCommand(int command) {
    if (command == kTrayCommandQuit) {
        if (windows_.IsWindow(window_))
            windows_.DestroyWindow(window_);
        return;
    }
    if (std::optional<std::string> argument = PanelArgumentFor(command))
        OpenPanel(*argument);
}

void TrayApp::OnTimer(uintptr_t id) {
    if (id == kUpdateNoticeTimer) {
        if (trayStop_.load() || updateNoticeRunning_.exchange(true))
            return;
        const WindowId window = window_;
        workers_.Start([this, window] {
            std::optional<JsonValue> status = GetHostStatus();
            auto version =
                std::make_unique<std::string>(status ? ReadyUpdateVersion(*status) : std::string());
            platform::PostPayload(window, kTrayUpdateVersion, 0, std::move(version));
            updateNoticeRunning_.store(false);
        });
    } else if (id == kLeftoverTimer) {
        windows_.KillTimer(window_, kLeftoverTimer);
        if (!CurrentTrayServiceCalls().isInstalledCopy()) {
            const std::string leftover = OwnExecutablePath() + ".previous";
            if (!leftover.empty())
                unlink(leftover.c_str());
        }
    } else if (id == kConnectionPollTimer) {
        if (trayStop_.load() || connectionPollRunning_.exchange(true))
            return;
        const WindowId window = window_;
        workers_.Start([this, window] {
            const std::optional<int64_t> count = GetConnectionCount();
            platform::PostMessage(window, kTrayConnectionState,
                                  count ? static_cast<uintptr_t>(*count) : 0, 0);
            connectionPollRunning_.store(false);
        });
    }
}

void TrayApp::OnSessionSetupRequest() {
    if (hostedElsewhere_.load() || sessionSetupRunning_ || trayStop_.load() || IsSeatSession())
        return;
    sessionSetupRunning_ = true;
    const WindowId window = window_;
    workers_.Start([window] {
        const bool ok =
            RunSessionSetupElevated() && CurrentTrayServiceCalls().startSessionService();
        platform::PostMessage(window, kTraySessionSetupDone, ok ? 1 : 0, 0);
    });
}

void TrayApp::OnSessionSetupDone(bool ok) {
    sessionSetupRunning_ = false;
    if (ok && !trayStop_.load() && !hostedElsewhere_.load()) {
        SwitchToServiceHost();
        return;
    }
    if (const WindowId panel = platform::FindWindowByClass(kPanelWindowClass))
        platform::PostMessage(panel, kPanelSetupFailed, 0, 0);
}

void TrayApp::OnUpdateVersion(const std::string& version) {
    const bool changed = version != notices_.knownUpdateVersion();
    if (std::optional<TrayBalloon> balloon = notices_.OnUpdateVersion(version))
        ShowBalloon(*balloon);
    if (changed)
        icon_->SetMenu(MenuItems(version));
}

void TrayApp::OnConnectionState(bool connected) {
    ConnectionNotice notice =
        notices_.OnConnectionState(connected, MachineTrayStartSystem(trayStop_).NowMs());
    if (notice.tip) {
        const std::string tip = *notice.tip == kTipProductName ? kProductName : Text(*notice.tip);
        icon_->SetToolTip(Truncated(tip, kTipLimit));
    }
    if (notice.balloon)
        ShowBalloon(*notice.balloon);
}

void TrayApp::ShowBalloon(const TrayBalloon& balloon) {
    const std::string title = Truncated(Text(balloon.titleId), kBalloonTitleLimit);
    const std::string text = Truncated(
        ReplaceAll(Text(balloon.textId), "{version}", balloon.version), kBalloonTextLimit);
    icon_->ShowBalloon(title, text);
    notices_.BalloonShown(balloon.kind);
}

void TrayApp::StartHostThread() {
    hostThread_ = std::thread([this] { HostThread(); });
}

void TrayApp::HostThread() {
    const platform::Result<void> ran = RunHost(hostStop_, hostOptions_);
    if (!ran && !switching_.load()) {
        platform::WriteDebugOutput(ran.error());
        std::fprintf(stderr, "marlune: %s\n", ran.error().c_str());
        exitCode_.store(1);
    }
    // The tray ends with its host.
    if (!switching_.load())
        platform::PostMessage(window_, platform::kWmClose, 0, 0);
}

void TrayApp::StartBridgeThread() {
    if (bridgeThread_.joinable())
        return;
    bridgeThread_ = std::thread([this] {
        BridgeServerOptions options;
        options.session = CurrentSessionId();
        WgcBridgeServer(trayStop_, options);
    });
}

void TrayApp::SwitchToServiceHost() {
    switching_.store(true);
    hostStop_.store(true);
    if (hostThread_.joinable())
        hostThread_.join();
    switching_.store(false);
    hostedElsewhere_.store(true);
    start_.hostMarker.reset();
    StartBridgeThread();
}

}  // namespace

int RunTray(const std::string& commandText) {
    // Before any named object is made: tests root them elsewhere.
    const HostOptions hostOptions = HostOptionsFromEnvironment();
    std::atomic<bool> noStop{false};
    MachineTrayStartSystem system(noStop);
    TrayStart start = StartTray(system, commandText);
    if (!start.run)
        return start.exitCode;
    auto opened = platform::WindowSystem::Open();
    if (!opened) {
        std::fprintf(stderr, "marlune: %s\n", opened.error().c_str());
        return 1;
    }
    std::unique_ptr<platform::WindowSystem> windows = std::move(opened).value();
    TrayApp app(*windows, std::move(start), hostOptions);
    return app.Run();
}

}  // namespace marlune
