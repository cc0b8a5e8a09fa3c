#pragma once
// What the tray tells its user in notifications and in its icon's tooltip:
// the start and end of remote support (an end waits 8 s, so a technician
// who reconnects at once makes no notice) and an update that is ready (once
// per version). Time comes in from the caller.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_value.h"
#include "core/system/ui_text.h"

namespace marlune {

enum TrayBalloonKind : int { kBalloonNone = 0, kBalloonUpdate = 1, kBalloonConnection = 2 };

struct TrayBalloon {
    int kind = kBalloonNone;
    int titleId = 0;
    int textId = 0;
    std::string version;  // for "{version}" in the texts
};

// The tooltip's text: a string id, or the plain product name.
constexpr int kTipProductName = -1;

struct ConnectionNotice {
    std::optional<int> tip;
    std::optional<TrayBalloon> balloon;
};

// A technician's disconnect is announced only after this long without a
// reconnect.
constexpr int64_t kDisconnectHoldMs = 8000;

enum class BalloonClick { kNothing, kOpenPanel, kInstallUpdate };

class TrayNotices {
  public:
    ConnectionNotice OnConnectionState(bool connected, int64_t nowMs);
    // The version of a ready update (empty for none) as the host reports it.
    std::optional<TrayBalloon> OnUpdateVersion(const std::string& version);
    // Only a balloon that was shown decides what its click does.
    void BalloonShown(int kind) { lastBalloonKind_ = kind; }
    BalloonClick OnBalloonClick() const;
    const std::string& knownUpdateVersion() const { return knownUpdateVersion_; }

  private:
    bool connectedShown_ = false;
    int64_t disconnectSince_ = 0;
    bool disconnectPending_ = false;
    std::string knownUpdateVersion_;
    std::string announcedUpdateVersion_;
    int lastBalloonKind_ = kBalloonNone;
};

// The ready update's version in a status reply: "update" → "available"
// while "update" → "state" is "ready"; else empty.
std::string ReadyUpdateVersion(JsonRef status);

enum TrayCommand : int {
    kTrayCommandOpen = 1,
    kTrayCommandQuit = 2,
    kTrayCommandCheckUpdates = 3,
    kTrayCommandInstallUpdate = 4,
};

struct TrayMenuEntry {
    int command = 0;  // 0 for a separator
    int textId = 0;
    std::string version;
};

std::vector<TrayMenuEntry> TrayMenu(const std::string& knownUpdateVersion);

// The panel's extra argument for a menu command; nothing for Quit.
std::optional<std::string> PanelArgumentFor(int command);

}  // namespace marlune
