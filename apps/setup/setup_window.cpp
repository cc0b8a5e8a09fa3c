#include "apps/setup/setup_window.h"

#include <pango/pango.h>

#include <memory>

#include "apps/setup/desktop_entry.h"
#include "apps/setup/install_engine.h"
#include "apps/setup/install_folder.h"
#include "apps/setup/install_places.h"
#include "apps/setup/setup_role.h"
#include "apps/setup/setup_window_layout.h"
#include "apps/setup/setup_window_paint.h"
#include "apps/ui/back_buffer.h"
#include "apps/ui/popup_menu.h"
#include "apps/ui/render_kit.h"
#include "apps/workers/worker_threads.h"
#include "core/filesystem/file_helpers.h"
#include "core/filesystem/process_helpers.h"
#include "core/system/system_services.h"
#include "core/system/ui_text.h"
#include "core/text/path.h"
#include "platform/servicemanager/elevation.h"
#include "platform/window/window_messages.h"
#include "platform/window/window_system.h"

namespace marlune {

namespace {

using platform::WindowId;
using platform::WindowSystem;

constexpr uint32_t kWorkerResult = platform::kWmApp + 1;
constexpr char kCancelled[] = "CANCELLED";
constexpr char kZenity[] = "/usr/bin/zenity";
constexpr char kXdgOpen[] = "/usr/bin/xdg-open";
constexpr char kPrivacyPage[] = "https://marlune.example/privacy";
// The folder dialog waits for the user; this only bounds a hung one.
constexpr uint32_t kDialogWaitMs = 30 * 60 * 1000;
constexpr size_t kMaxDialogOutput = 64 * 1024;
// Menu ids of the language entries start here, by position.
constexpr int kFirstLanguageItem = 101;

struct WorkerResult {
    bool success = false;
    std::string text;
};

struct WorkOrder {
    bool elevated = false;
    bool uninstall = false;
    std::string folder;
    bool remoteUnlock = true;
    bool desktopShortcut = false;
    std::string payloadFolder;
};

// The worker: the engine itself when this process is root, else an
// elevated copy of this program.
WorkerResult DoWork(const WorkOrder& order) {
    WorkerResult result;
    if (order.elevated) {
        if (order.uninstall) {
            result.success = UninstallProduct();
        } else {
            const platform::Result<void> installed =
                InstallProduct(order.folder, order.remoteUnlock, order.desktopShortcut);
            result.success = installed.ok();
            result.text = installed.error();
        }
        return result;
    }
    uint32_t code = kExitUnknown;
    const std::string exe = OwnExecutablePath();
    const bool ended = !exe.empty() && platform::CurrentElevator().RunElevatedAndWait(
                                           exe,
                                           WorkerElevatedArguments(
                                               order.payloadFolder, static_cast<uint32_t>(getpid()),
                                               order.uninstall, order.folder, order.remoteUnlock,
                                               order.desktopShortcut),
                                           kElevatedSetupWaitMs, &code);
    if (!ended) {
        result.text = "Administrator approval required.";
    } else if (code == kElevationDismissed) {
        result.text = kCancelled;
    } else if (code == 0) {
        result.success = true;
    } else {
        result.text = "Setup operation failed (code " + std::to_string(code) + ").";
    }
    return result;
}

class SetupWindow {
  public:
    explicit SetupWindow(const SetupWindowRun& run) : run_(run) {
        state_.installFolder = DefaultInstallFolder();
        state_.language =
            run.options.language.empty() ? DetectSystemLanguage() : run.options.language;
    }

    int Run() {
        auto opened = WindowSystem::Open();
        if (!opened) {
            return 1;
        }
        system_ = std::move(opened).value();
        Kit().dpi = system_->Dpi();
        InitSetupRenderKit(state_.language);
        const platform::Rect area = system_->WorkAreaNear(0, 0);
        const int w = Scale(480), h = Scale(330);
        platform::WindowStyle style;
        style.className = kSetupWindowClass;
        style.title = kSetupWindowTitle;
        style.rect = {area.x + (area.width - w) / 2, area.y + (area.height - h) / 2, w, h};
        window_ = system_->CreateWindow(style, [this](WindowId id, uint32_t m, uintptr_t wp,
                                                      intptr_t lp) { return Proc(id, m, wp, lp); });
        if (!window_) {
            ReleaseRenderKit();
            return 1;
        }
        system_->SetForeground(window_);
        Layout();
        platform::Message message;
        while (system_->GetMessage(message)) {
            system_->DispatchMessage(message);
        }
        ReleaseRenderKit();
        return 0;
    }

  private:
    SetupPage Page() const { return static_cast<SetupPage>(state_.page); }

    intptr_t Proc(WindowId id, uint32_t message, uintptr_t w, intptr_t l) {
        switch (message) {
            case platform::kWmPaint:
                Paint();
                return 0;
            case platform::kWmMouseMove:
                Hover(platform::PointParamX(l), platform::PointParamY(l));
                return 0;
            case platform::kWmMouseLeave:
                SetHovered(0);
                return 0;
            case platform::kWmLButtonDown:
                pressed_ = ControlAt(l);
                system_->SetCapture(id);
                system_->Invalidate(id);
                return 0;
            case platform::kWmLButtonUp: {
                const int released = ControlAt(l);
                const int pressed = pressed_;
                pressed_ = 0;
                system_->ReleaseCapture();
                system_->Invalidate(id);
                if (pressed != 0 && pressed == released) {
                    Click(pressed);
                }
                return 0;
            }
            case platform::kWmKeyDown:
                Key(static_cast<uint32_t>(w));
                return 0;
            case platform::kWmDpiChanged:
                Kit().dpi = static_cast<int>((w >> 16) & 0xFFFF);
                InitSetupRenderKit(state_.language);
                Layout();
                return 0;
            case kWorkerResult:
                Outcome(w != 0, platform::PayloadOf<WorkerResult>(l));
                return 0;
            case platform::kWmClose:
                if (Page() == SetupPage::kWorking) {
                    return 0;
                }
                break;
            case platform::kWmDestroy:
                system_->PostQuitMessage(0);
                return 0;
            default:
                break;
        }
        return system_->DefaultProc(id, message, w, l);
    }

    int ControlAt(intptr_t l) const {
        return SetupControlAt(controls_, platform::PointParamX(l), platform::PointParamY(l));
    }

    void Hover(int x, int y) {
        const int over = SetupControlAt(controls_, x, y);
        if (over != hovered_) {
            SetHovered(over);
            system_->TrackMouseLeave(window_);
        }
    }

    void SetHovered(int id) {
        if (hovered_ != id) {
            hovered_ = id;
            system_->Invalidate(window_);
        }
    }

    void Key(uint32_t key) {
        if (key == platform::kVkEscape) {
            if (Page() != SetupPage::kWorking) {
                Close();
            }
        } else if (key == platform::kVkTab) {
            MoveFocus();
        } else if ((key == platform::kVkReturn || key == platform::kVkSpace) && focused_ != 0) {
            Click(focused_);
        }
    }

    // Tab goes to the next visible control that takes input.
    void MoveFocus() {
        const size_t count = controls_.size();
        size_t at = 0;
        for (size_t i = 0; i < count; ++i) {
            if (controls_[i].id == focused_)
                at = i + 1;
        }
        for (size_t step = 0; step < count; ++step) {
            const SetupControl& c = controls_[(at + step) % count];
            if (c.visible && Enabled(c.id)) {
                focused_ = c.id;
                break;
            }
        }
        system_->Invalidate(window_);
    }

    bool Enabled(int id) const { return !(id == kSetupMain && Page() == SetupPage::kWorking); }

    void Close() {
        if (window_) {
            system_->DestroyWindow(window_);
        }
    }

    void Click(int id) {
        const bool options = Page() == SetupPage::kOptions;
        switch (id) {
            case kSetupClose:
                if (Page() != SetupPage::kWorking)
                    Close();
                break;
            case kSetupRemoteUnlock:
                if (options)
                    state_.remoteUnlock = !state_.remoteUnlock;
                Changed();
                break;
            case kSetupDesktopShortcut:
                if (options)
                    state_.desktopShortcut = !state_.desktopShortcut;
                Changed();
                break;
            case kSetupChangeFolder:
                if (options)
                    PickFolder();
                break;
            case kSetupPrivacy:
                StartDetached({kXdgOpen, kPrivacyPage});
                break;
            case kSetupMain:
                MainButton();
                break;
            case kSetupLanguage:
                LanguageMenu();
                break;
            default:
                break;
        }
    }

    void MainButton() {
        switch (Page()) {
            case SetupPage::kOptions:
                StartWork();
                break;
            case SetupPage::kWorking:
                break;
            case SetupPage::kDone:
                if (!run_.options.uninstall) {
                    StartInstalledProgram(state_.installFolder, true);
                }
                Close();
                break;
            case SetupPage::kFailed:
                Close();
                break;
        }
    }

    void PickFolder() {
        std::optional<std::string> chosen = run_.dialogs.pickFolder();
        if (!chosen || chosen->empty()) {
            return;
        }
        std::string folder = PathStripTrailingSeparators(*chosen);
        if (!NamesEqualNoCase(PathFileName(folder), kProductFolderName)) {
            folder = PathJoin(folder, kProductFolderName);
        }
        if (const platform::Result<void> valid = ValidateInstallFolder(folder); !valid) {
            run_.dialogs.warn(valid.error());
            return;
        }
        state_.installFolder = folder;
        Changed();
    }

    void LanguageMenu() {
        std::vector<PopupMenuItem> items;
        std::vector<std::string> codes;
        for (const auto& [code, name] : LanguageChoices()) {
            if (code == "system")
                continue;
            codes.emplace_back(code);
            items.push_back({kFirstLanguageItem + static_cast<int>(items.size()), std::string(name),
                             code == state_.language, false});
        }
        const platform::Rect window = system_->WindowRect(window_);
        platform::Rect button;
        for (const SetupControl& c : controls_) {
            if (c.id == kSetupLanguage)
                button = c.rect;
        }
        const int chosen = RunPopupMenu(window_, window.x + button.right(),
                                        window.y + button.bottom() + Scale(4), items, true);
        // The menu drew with the kit's formats: ours again.
        InitSetupRenderKit(state_.language);
        if (chosen >= kFirstLanguageItem &&
            chosen < kFirstLanguageItem + static_cast<int>(codes.size())) {
            state_.language = codes[static_cast<size_t>(chosen - kFirstLanguageItem)];
            InitSetupRenderKit(state_.language);
        }
        Layout();
    }

    void StartWork() {
        if (Page() == SetupPage::kWorking) {
            return;
        }
        state_.page = static_cast<int>(SetupPage::kWorking);
        state_.errorText.clear();
        restartTray_ = !run_.options.uninstall && IsProductRunning();
        trayRestarted_ = false;
        Layout();
        WorkOrder order{run_.elevated,       run_.options.uninstall, state_.installFolder,
                        state_.remoteUnlock, state_.desktopShortcut, run_.options.payloadFolder};
        const WindowId target = window_;
        workers_.Start([order, target] {
            auto result = std::make_unique<WorkerResult>(DoWork(order));
            const bool success = result->success;
            platform::PostPayload(target, kWorkerResult, success ? 1 : 0, std::move(result));
        });
    }

    void Outcome(bool success, const WorkerResult* result) {
        const std::string text = result ? result->text : std::string();
        if (success) {
            state_.page = static_cast<int>(SetupPage::kDone);
            if (!run_.options.uninstall && restartTray_ && !trayRestarted_ &&
                IsRegularFile(PathJoin(state_.installFolder, kInstalledExecutableName))) {
                trayRestarted_ = true;
                StartInstalledProgram(state_.installFolder, false);
            }
        } else if (text == kCancelled) {
            state_.page = static_cast<int>(SetupPage::kOptions);
        } else {
            state_.page = static_cast<int>(SetupPage::kFailed);
            state_.errorText = text.empty() ? "Operation failed." : text;
        }
        Layout();
    }

    void Changed() {
        system_->Invalidate(window_);
        if (run_.observe)
            run_.observe(state_, window_);
    }

    void Layout() {
        const platform::Rect client = system_->ClientRect(window_);
        controls_ =
            LayoutSetupControls(client.width, client.height, run_.options.uninstall, Page());
        if (focused_ != 0 && !Enabled(focused_))
            focused_ = 0;
        Changed();
    }

    void Paint() {
        const platform::Rect client = system_->ClientRect(window_);
        BackBuffer buffer(std::max(1, client.width), std::max(1, client.height));
        {
            ScopedRenderTarget target(buffer.context(), false);
            SetupPaintState paint{state_,  run_.options.uninstall, controls_, hovered_, pressed_,
                                  focused_};
            PaintSetupWindow(paint, client.width, client.height);
        }
        buffer.PresentTo(*system_, window_);
    }

    const SetupWindowRun& run_;
    std::unique_ptr<WindowSystem> system_;
    WindowId window_ = 0;
    SetupWindowState state_;
    std::vector<SetupControl> controls_;
    int hovered_ = 0;
    int pressed_ = 0;
    int focused_ = 0;
    bool restartTray_ = false;
    bool trayRestarted_ = false;
    // Last, so that an install still running when the window has gone is
    // waited for before the window system is closed.
    WorkerThreads workers_;
};

std::optional<std::string> ZenityFolder() {
    std::string out;
    uint32_t code = 0;
    if (!RunAndReadOutput({kZenity, "--file-selection", "--directory", "--title=Marlune Setup"},
                          kDialogWaitMs, kMaxDialogOutput, &out, &code) ||
        code != 0) {
        return std::nullopt;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

void ZenityWarning(const std::string& message) {
    std::string out;
    uint32_t code = 0;
    RunAndReadOutput({kZenity, "--warning", "--title=" + std::string(kSetupWindowTitle),
                      "--no-markup", "--text=" + message},
                     kDialogWaitMs, kMaxDialogOutput, &out, &code);
}

}  // namespace

SetupDialogs ZenityDialogs() {
    return SetupDialogs{ZenityFolder, ZenityWarning};
}

int RunSetupWindow(const SetupWindowRun& run) {
    SetupWindow window(run);
    return window.Run();
}

}  // namespace marlune
