#pragma once
// The tray's icon, its menu and its notices, served on a thread of their
// own: the session bus (a StatusNotifierItem, or where no watcher runs an
// XEmbed icon docked into the tray manager) is not the window system's, so
// its loop runs beside the tray window's. What the user does comes to the
// tray window as posted messages; what the tray shows goes to the thread
// through a small queue.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/trayicon/status_notifier_item.h"
#include "platform/window/window_system.h"

namespace marlune {

// The tray window's icon callback message and its events (l).
constexpr uint32_t kTrayIconMessage = platform::kWmApp + 1;
constexpr intptr_t kIconPrimaryClick = platform::kWmLButtonUp;
constexpr intptr_t kIconSecondaryClick = platform::kWmRButtonUp;
constexpr intptr_t kBalloonUserClick = 0x0405;  // NIN_BALLOONUSERCLICK
// A command of the icon's menu, as its id in w.
constexpr uint32_t kTrayMenuCommandMessage = platform::kWmCommand;

class TrayIcon {
  public:
    TrayIcon(platform::WindowId trayWindow, platform::TrayIconPixmap icon, std::string toolTip,
             std::vector<platform::TrayMenuItem> menu);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    void SetToolTip(std::string text);
    void SetMenu(std::vector<platform::TrayMenuItem> menu);
    // A balloon: a notice of the desktop's.
    void ShowBalloon(std::string title, std::string text);

  private:
    void Run();
    void Queue(std::function<void()> command);
    void Wake();

    platform::WindowId trayWindow_;
    platform::TrayIconPixmap icon_;
    std::string toolTip_;
    std::vector<platform::TrayMenuItem> menu_;
    int wakeFd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::function<void()>> commands_;
    // Touched on the thread only.
    struct Peers;
    Peers* peers_ = nullptr;
    std::thread thread_;
};

}  // namespace marlune
