#include "apps/panel/panel_view.h"

#include <algorithm>
#include <cmath>

#include "core/system/ui_text.h"

namespace marlune {

namespace {

// Item 9 repaints when the progress has moved by half a percent.
constexpr double kProgressRepaintStep = 0.005;

struct StateLine {
    PanelText text;
    PanelTone tone;
};

StateLine StateLineFor(const PanelViewState& state, const PanelSnapshot& s) {
    if (state.idCopied)
        return {{kTextIdCopied, ""}, PanelTone::kPositive};
    if (!state.started)
        return {{kTextPanelStartingHost, ""}, PanelTone::kNeutral};
    if (!s.ok)
        return {{kTextPanelWaitingHost, ""}, PanelTone::kNeutral};
    if (s.blockInput && s.privacy)
        return {{kTextPrivacyBoth, ""}, PanelTone::kWarning};
    if (s.blockInput)
        return {{kTextPrivacyInputDisabled, ""}, PanelTone::kWarning};
    if (s.privacy)
        return {{kTextPrivacyBlackScreen, ""}, PanelTone::kWarning};
    if (!s.bridgeEnabled)
        return {{kTextSupportOff, ""}, PanelTone::kWarning};
    if (s.bridgeConnected)
        return {{kTextReadyForSupport, ""}, PanelTone::kPositive};
    if (s.bridgeError.empty())
        return {{kTextConnectingServer, ""}, PanelTone::kNeutral};
    return {{-1, s.bridgeError}, PanelTone::kWarning};
}

PanelText UpdateButtonText(const PanelSnapshot& s) {
    if (s.updateState == "available" || s.updateState == "error") {
        if (s.updateAvailable.empty())
            return {kTextUpdateAvailable, ""};
        return {kTextUpdateAvailable, " (v" + s.updateAvailable + ")"};
    }
    if (s.updateState == "downloading")
        return {kTextDownloadingUpdate, ""};
    if (s.updateState == "verifying")
        return {kTextVerifyingUpdate, ""};
    if (s.updateState == "installing")
        return {kTextInstallingUpdate, ""};
    return {kTextPanelCheckUpdates, ""};
}

class ChangeTracker {
  public:
    ChangeTracker(PanelItems& items, PanelViewChanges& changes)
        : items_(items), changes_(changes) {}
    void Text(int id, PanelText text) {
        if (items_[id].text != text) {
            items_[id].text = std::move(text);
            Mark(id);
        }
    }
    void Visible(int id, bool visible) {
        if (items_[id].visible != visible) {
            items_[id].visible = visible;
            Mark(id);
        }
    }
    void Enabled(int id, bool enabled) {
        if (items_[id].enabled != enabled) {
            items_[id].enabled = enabled;
            Mark(id);
        }
    }
    void Mark(int id) {
        auto& list = changes_.changedItems;
        if (std::find(list.begin(), list.end(), id) == list.end())
            list.push_back(id);
    }

  private:
    PanelItems& items_;
    PanelViewChanges& changes_;
};

void ViewFixedTexts(ChangeTracker& c, PanelViewChanges& changes, PanelViewState& state) {
    if (!state.first)
        return;
    changes.rebuildTexts = true;
    c.Text(kItemHeading, {kTextYourId, ""});
    c.Text(kItemHint, {kTextGiveId, ""});
    // Kept hidden, as the design has them: the address chooser, the link
    // button and the QR code (whose matrix is still kept current).
    c.Visible(kItemAddress, false);
    c.Visible(kItemCopyLink, false);
    c.Enabled(kItemCopyLink, false);
    c.Visible(kItemQr, false);
}

void ViewSupportId(ChangeTracker& c, const PanelSnapshot& s) {
    c.Text(kItemSupportId, {-1, GroupSupportId(s.bridgeId)});
    c.Enabled(kItemSupportId, !s.bridgeId.empty());
}

void ViewStateLine(ChangeTracker& c, PanelViewState& state, const PanelSnapshot& s) {
    StateLine line = StateLineFor(state, s);
    c.Text(kItemStateLine, line.text);
    if (line.tone != state.stateTone) {
        state.stateTone = line.tone;
        c.Mark(kItemStateLine);
    }
}

void ViewPin(ChangeTracker& c, const PanelSnapshot& s) {
    const bool showPin = s.directEnabled && !s.pin.empty();
    c.Text(kItemPinLine, showPin ? PanelText{-1, s.pin} : PanelText{kTextNoPin, ""});
    c.Visible(kItemNewPin, showPin);
    c.Enabled(kItemNewPin, showPin && s.ok);
}

void ViewElevate(ChangeTracker& c, PanelViewChanges& changes, PanelItems& items,
                 PanelViewState& state, const PanelSnapshot& s, int64_t nowMs) {
    if (state.waitingForConfirmation && (s.elevated || nowMs >= state.waitingDeadlineMs))
        state.waitingForConfirmation = false;
    const bool visible =
        state.started && s.ok && !s.elevated && !s.remoteSeat && !state.portOverride;
    if (items[kItemElevate].visible != visible)
        changes.elevateVisibilityChanged = true;
    c.Visible(kItemElevate, visible);
    c.Text(kItemElevate,
           {state.waitingForConfirmation ? kTextWaitingConfirmation : kTextRequestAdmin, ""});
    c.Enabled(kItemElevate, !state.waitingForConfirmation);
}

void ViewAddress(ChangeTracker& c, PanelViewChanges& changes, PanelViewState& state,
                 const PanelSnapshot& s) {
    c.Text(kItemCopyLink, {state.linkCopied ? kTextCopied : kTextCopyLink, ""});
    std::string link;
    if (s.addresses.empty()) {
        state.chosenAddress = 0;
        c.Text(kItemAddress, {});
    } else {
        state.chosenAddress = std::min(state.chosenAddress, s.addresses.size() - 1);
        const PanelAddress& a = s.addresses[state.chosenAddress];
        c.Text(kItemAddress, {-1, a.label});
        if (s.directEnabled)
            link = ShareLinkOf(a);
    }
    if (link != state.shareLink || state.first) {
        changes.shareLinkChanged = link != state.shareLink;
        state.shareLink = link;
        c.Mark(kItemQr);
    }
}

void ViewPill(ChangeTracker& c, PanelViewState& state, const PanelSnapshot& s) {
    PanelText text{kTextPanelOffline, ""};
    if (!state.started)
        text = {kTextPanelStarting, ""};
    else if (s.ok && s.bridgeConnected)
        text = {kTextPanelReady, ""};
    c.Text(kItemPill, text);
    const bool positive = text.id == kTextPanelReady;
    if (positive != state.pillPositive) {
        state.pillPositive = positive;
        c.Mark(kItemPill);
    }
}

void ViewUpdate(ChangeTracker& c, PanelViewChanges& changes, PanelViewState& state,
                const PanelSnapshot& s) {
    c.Text(kItemUpdate, UpdateButtonText(s));
    changes.spinnerRunning = s.updateState == "verifying" || s.updateState == "installing";
    if (s.updateState != state.shownUpdateState ||
        std::fabs(s.updateProgress - state.shownUpdateProgress) >= kProgressRepaintStep) {
        state.shownUpdateState = s.updateState;
        state.shownUpdateProgress = s.updateProgress;
        c.Mark(kItemUpdate);
    }
}

}  // namespace

std::string GroupSupportId(const std::string& id) {
    if (id.empty())
        return kUnknownSupportId;
    std::string out;
    const size_t head = id.size() % 3;
    for (size_t i = 0; i < id.size(); ++i) {
        if (i > 0 && (i + 3 - head) % 3 == 0)
            out += ' ';
        out += id[i];
    }
    return out;
}

std::string ShareLinkOf(const PanelAddress& address) {
    return address.shareUrl.empty() ? address.url : address.shareUrl;
}

PanelViewChanges UpdatePanelView(PanelItems& items, PanelViewState& state,
                                 const PanelSnapshot& snapshot, int64_t nowMs) {
    PanelViewChanges changes;
    ChangeTracker c(items, changes);
    ViewFixedTexts(c, changes, state);
    ViewSupportId(c, snapshot);
    ViewStateLine(c, state, snapshot);
    ViewPin(c, snapshot);
    ViewElevate(c, changes, items, state, snapshot, nowMs);
    ViewAddress(c, changes, state, snapshot);
    ViewPill(c, state, snapshot);
    ViewUpdate(c, changes, state, snapshot);
    state.first = false;
    return changes;
}

}  // namespace marlune
