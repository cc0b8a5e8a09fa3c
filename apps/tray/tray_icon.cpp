#include "apps/tray/tray_icon.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/log/debug_output.h"
#include "platform/trayicon/desktop_notifications.h"
#include "platform/trayicon/xembed_icon.h"

namespace marlune {

namespace {

constexpr char kItemId[] = "marlune";
constexpr char kProductName[] = "Marlune";
// The XEmbed window has no bus to wake it; it is looked at this often.
constexpr int kIdlePollMs = 1000;

}  // namespace

struct TrayIcon::Peers {
    std::unique_ptr<platform::SessionBus> bus;  // null without a session bus
    std::unique_ptr<platform::StatusNotifierItem> item;
    std::unique_ptr<platform::DesktopNotifications> notices;
    std::unique_ptr<platform::XEmbedIcon> xembed;
};

TrayIcon::TrayIcon(platform::WindowId trayWindow, platform::TrayIconPixmap icon,
                   std::string toolTip, std::vector<platform::TrayMenuItem> menu)
    : trayWindow_(trayWindow),
      icon_(std::move(icon)),
      toolTip_(std::move(toolTip)),
      menu_(std::move(menu)) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
}

TrayIcon::~TrayIcon() {
    stop_.store(true);
    Wake();
    if (thread_.joinable())
        thread_.join();
    if (wakeFd_ >= 0)
        close(wakeFd_);
}

void TrayIcon::Wake() {
    const uint64_t one = 1;
    if (wakeFd_ >= 0 && write(wakeFd_, &one, sizeof one) < 0) {
        // A full counter still wakes the thread.
    }
}

void TrayIcon::Queue(std::function<void()> command) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(std::move(command));
    }
    Wake();
}

void TrayIcon::SetToolTip(std::string text) {
    Queue([this, text = std::move(text)] {
        if (peers_->item)
            peers_->item->SetToolTip(text);
        if (peers_->xembed)
            peers_->xembed->SetToolTip(text);
    });
}

void TrayIcon::SetMenu(std::vector<platform::TrayMenuItem> menu) {
    Queue([this, menu = std::move(menu)]() mutable {
        if (peers_->item)
            peers_->item->SetMenu(std::move(menu));
    });
}

void TrayIcon::ShowBalloon(std::string title, std::string text) {
    Queue([this, title = std::move(title), text = std::move(text)] {
        if (peers_->notices)
            peers_->notices->Show(title, text);
    });
}

void TrayIcon::Run() {
    Peers peers;
    peers_ = &peers;
    const platform::WindowId window = trayWindow_;
    auto post = [window](uint32_t message, uintptr_t w, intptr_t l) {
        platform::PostMessage(window, message, w, l);
    };
    platform::StatusNotifierItem::Events events;
    events.activate = [post](int, int) { post(kTrayIconMessage, 0, kIconPrimaryClick); };
    events.menuCommand = [post](int id) { post(kTrayMenuCommandMessage, id, 0); };
    // A watcher that comes back has the item again; a docked icon beside it
    // would show twice.
    events.watcherChanged = [&peers](bool present) {
        if (present)
            peers.xembed.reset();
    };
    if (platform::Result<std::unique_ptr<platform::SessionBus>> connected =
            platform::SessionBus::Connect()) {
        peers.bus = std::move(connected).value();
    }
    if (peers.bus) {
        peers.item = std::make_unique<platform::StatusNotifierItem>(*peers.bus, events);
        const platform::Result<void> exported = peers.item->Export(kItemId);
        if (exported) {
            peers.item->SetTitle(kProductName);
            peers.item->SetToolTip(toolTip_);
            peers.item->SetIcon(icon_);
            peers.item->SetMenu(menu_);
        } else {
            platform::WriteDebugOutput(exported.error());
        }
        peers.notices = std::make_unique<platform::DesktopNotifications>(
            *peers.bus, kProductName, [post] { post(kTrayIconMessage, 0, kBalloonUserClick); });
    }
    if (!peers.item || !peers.item->Register()) {
        platform::Result<std::unique_ptr<platform::XEmbedIcon>> created =
            platform::XEmbedIcon::Create(icon_, [post](int button, int, int) {
                post(kTrayIconMessage, 0, button == 1 ? kIconPrimaryClick : kIconSecondaryClick);
            });
        if (created) {
            peers.xembed = std::move(created).value();
            peers.xembed->SetToolTip(toolTip_);
            peers.xembed->Dock();
        }
    }
    while (!stop_.load()) {
        pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
        int timeout = kIdlePollMs;
        if (peers.bus) {
            fds[1] = {peers.bus->Fd(), peers.bus->Events(), 0};
            const int busTimeout = peers.bus->TimeoutMs();
            if (busTimeout >= 0 && busTimeout < timeout)
                timeout = busTimeout;
        }
        if (peers.xembed)
            fds[2] = {peers.xembed->Fd(), POLLIN, 0};
        poll(fds, 3, timeout);
        uint64_t count = 0;
        if (read(wakeFd_, &count, sizeof count) < 0) {
            // Nothing was queued.
        }
        std::vector<std::function<void()>> commands;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            commands.swap(commands_);
        }
        for (auto& command : commands)
            command();
        if (peers.bus)
            peers.bus->Process();
        if (peers.xembed)
            peers.xembed->Process();
    }
    peers_ = nullptr;
}

}  // namespace marlune
