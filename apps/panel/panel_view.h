#pragma once
// What every item of the panel says and whether it shows, computed from the
// host's snapshot and the panel's own state. The window repaints what
// changed.

#include <cstdint>
#include <string>
#include <vector>

#include "apps/panel/panel_items.h"
#include "apps/panel/panel_snapshot.h"

namespace marlune {

enum class PanelTone { kNeutral = 0, kPositive = 1, kWarning = 2 };

// The panel's state beside the snapshot (window thread only).
struct PanelViewState {
    bool started = false;  // the first snapshot has arrived
    bool idCopied = false;
    bool linkCopied = false;
    bool waitingForConfirmation = false;
    int64_t waitingDeadlineMs = 0;
    bool portOverride = false;
    size_t chosenAddress = 0;
    bool updateOperationRunning = false;
    // What the view showed last, to tell what changed.
    PanelTone stateTone = PanelTone::kNeutral;
    bool pillPositive = false;
    std::string shareLink;
    std::string shownUpdateState;
    double shownUpdateProgress = -1;
    bool first = true;
};

struct PanelViewChanges {
    std::vector<int> changedItems;          // to repaint
    bool elevateVisibilityChanged = false;  // the height wants fitting again
    bool shareLinkChanged = false;          // the QR code wants encoding again
    bool spinnerRunning = false;            // timer 8
    bool rebuildTexts = false;              // first time: fonts and fixed texts
};

// The ID in groups of three from the right ("123 456 789"), or the
// placeholder while it is unknown.
std::string GroupSupportId(const std::string& id);
constexpr char kUnknownSupportId[] =
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 \xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 "
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// The share link of an address: its share URL, else its URL.
std::string ShareLinkOf(const PanelAddress& address);

PanelViewChanges UpdatePanelView(PanelItems& items, PanelViewState& state,
                                 const PanelSnapshot& snapshot, int64_t nowMs);

}  // namespace marlune
