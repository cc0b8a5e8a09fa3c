#include "apps/tray/tray_notices.h"

namespace marlune {

ConnectionNotice TrayNotices::OnConnectionState(bool connected, int64_t nowMs) {
    ConnectionNotice notice;
    if (connected) {
        disconnectPending_ = false;
        if (connectedShown_)
            return notice;
        connectedShown_ = true;
        notice.tip = kTextTooltipConnected;
        notice.balloon =
            TrayBalloon{kBalloonConnection, kTextSupportStarted, kTextTechnicianConnected, {}};
        return notice;
    }
    if (!connectedShown_)
        return notice;
    // A flag beside the start time: a clock that starts at 0 (a fresh boot,
    // a test) must not read as "no pending disconnect".
    if (!disconnectPending_) {
        disconnectPending_ = true;
        disconnectSince_ = nowMs;
    }
    if (nowMs - disconnectSince_ < kDisconnectHoldMs)
        return notice;
    connectedShown_ = false;
    disconnectPending_ = false;
    notice.tip = kTipProductName;
    notice.balloon =
        TrayBalloon{kBalloonConnection, kTextSupportEnded, kTextTechnicianDisconnected, {}};
    return notice;
}

std::optional<TrayBalloon> TrayNotices::OnUpdateVersion(const std::string& version) {
    knownUpdateVersion_ = version;
    if (version.empty() || version == announcedUpdateVersion_)
        return std::nullopt;
    announcedUpdateVersion_ = version;
    return TrayBalloon{kBalloonUpdate, kTextUpdateReadyTitle, kTextUpdateReadyMessage, version};
}

BalloonClick TrayNotices::OnBalloonClick() const {
    if (lastBalloonKind_ == kBalloonUpdate)
        return knownUpdateVersion_.empty() ? BalloonClick::kNothing : BalloonClick::kInstallUpdate;
    if (lastBalloonKind_ == kBalloonConnection)
        return BalloonClick::kOpenPanel;
    return BalloonClick::kNothing;
}

std::string ReadyUpdateVersion(JsonRef status) {
    JsonRef update = JsonGet(status, "update");
    if (!JsonIsObject(update) || JsonGetString(update, "state", "") != "ready")
        return {};
    return JsonGetString(update, "available", "");
}

std::vector<TrayMenuEntry> TrayMenu(const std::string& knownUpdateVersion) {
    std::vector<TrayMenuEntry> menu;
    menu.push_back({kTrayCommandOpen, kTextTrayOpen, {}});
    if (knownUpdateVersion.empty())
        menu.push_back({kTrayCommandCheckUpdates, kTextTrayCheckUpdates, {}});
    else
        menu.push_back({kTrayCommandInstallUpdate, kTextInstallUpdateVersion, knownUpdateVersion});
    menu.push_back({0, 0, {}});
    menu.push_back({kTrayCommandQuit, kTextTrayQuit, {}});
    return menu;
}

std::optional<std::string> PanelArgumentFor(int command) {
    switch (command) {
        case kTrayCommandOpen:
            return std::string();
        case kTrayCommandCheckUpdates:
            return std::string("--check-updates");
        case kTrayCommandInstallUpdate:
            return std::string("--install-update");
        default:
            return std::nullopt;
    }
}

}  // namespace marlune
