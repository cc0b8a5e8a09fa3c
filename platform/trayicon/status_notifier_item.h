#pragma once
// The tray's icon on the desktop's panel as a StatusNotifierItem on the
// session bus, with its menu exported as com.canonical.dbusmenu, and
// registered with the StatusNotifierWatcher. A watcher that appears later
// (the desktop's panel restarted) is told again; the owner hears of it, as
// of a restarted taskbar.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/errors/result.h"
#include "platform/trayicon/session_bus.h"

typedef struct sd_bus_slot sd_bus_slot;

namespace marlune::platform {

struct TrayMenuItem {
    int id = 0;  // the command the click reports; ignored for separators
    std::string label;
    bool separator = false;
    bool enabled = true;
};

// ARGB32 pixels, row by row, as the protocol wants them: each pixel's bytes
// in the order A, R, G, B.
struct TrayIconPixmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> argb;
};

constexpr char kStatusNotifierWatcher[] = "org.kde.StatusNotifierWatcher";

class StatusNotifierItem {
  public:
    struct Events {
        std::function<void(int x, int y)> activate;      // a primary click
        std::function<void(int commandId)> menuCommand;  // a menu item was chosen
        std::function<void(bool present)> watcherChanged;
    };

    StatusNotifierItem(SessionBus& bus, Events events);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Takes the item's bus name and exports both objects.
    Result<void> Export(const std::string& id);
    // Tells the watcher of the item; false when there is no watcher.
    bool Register();
    bool WatcherPresent();

    void SetTitle(const std::string& title);
    void SetToolTip(const std::string& text);
    void SetIcon(TrayIconPixmap pixmap);
    void SetMenu(std::vector<TrayMenuItem> items);

    // Read by the exported objects.
    const std::string& id() const { return id_; }
    const std::string& title() const { return title_; }
    const std::string& toolTip() const { return toolTip_; }
    const TrayIconPixmap& icon() const { return icon_; }
    const std::vector<TrayMenuItem>& menu() const { return menu_; }
    uint32_t menuRevision() const { return revision_; }
    const Events& events() const { return events_; }

  private:
    void Emit(const char* path, const char* interface, const char* member);

    SessionBus& bus_;
    Events events_;
    std::string busName_;
    std::string id_;
    std::string title_;
    std::string toolTip_;
    TrayIconPixmap icon_;
    std::vector<TrayMenuItem> menu_;
    uint32_t revision_ = 1;
    sd_bus_slot* itemSlot_ = nullptr;
    sd_bus_slot* menuSlot_ = nullptr;
    sd_bus_slot* watchSlot_ = nullptr;
};

}  // namespace marlune::platform
