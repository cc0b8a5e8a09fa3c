#pragma once
// The tray's icon where no StatusNotifierWatcher runs: a small window of
// its own, docked into the system tray manager of the screen (the owner of
// _NET_SYSTEM_TRAY_S<n>) through the XEmbed protocol. A manager that
// appears later (the panel restarted) gets it again.

#include <functional>
#include <memory>
#include <string>

#include "platform/errors/result.h"
#include "platform/trayicon/status_notifier_item.h"

namespace marlune::platform {

class XEmbedIcon {
  public:
    // button is 1 for the primary, 3 for the secondary button; x and y are
    // the pointer's screen position.
    using Click = std::function<void(int button, int x, int y)>;

    // On the display in DISPLAY; an error when there is none.
    static Result<std::unique_ptr<XEmbedIcon>> Create(const TrayIconPixmap& icon, Click click);
    ~XEmbedIcon();
    XEmbedIcon(const XEmbedIcon&) = delete;
    XEmbedIcon& operator=(const XEmbedIcon&) = delete;

    // Docks into the manager when there is one; false when none runs.
    bool Dock();
    bool Docked() const { return docked_; }
    unsigned long Window() const { return window_; }

    void SetToolTip(const std::string& text);

    // For the event loop.
    int Fd() const;
    void Process();

    struct State;

  private:
    XEmbedIcon() = default;
    void Paint();

    std::unique_ptr<State> state_;
    unsigned long window_ = 0;
    bool docked_ = false;
};

}  // namespace marlune::platform
