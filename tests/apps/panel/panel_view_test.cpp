#include "apps/panel/panel_view.h"

#include <gtest/gtest.h>

#include "core/system/ui_text.h"

namespace marlune {
namespace {

PanelSnapshot ConnectedSnapshot() {
    PanelSnapshot s;
    s.ok = true;
    s.bridgeEnabled = true;
    s.bridgeConnected = true;
    s.bridgeId = "123456789";
    return s;
}

TEST(PanelView, StateLinePrecedence) {
    struct Case {
        const char* what;
        bool started, idCopied, ok, blockInput, privacy, bridgeEnabled, bridgeConnected;
        const char* bridgeError;
        PanelText text;
        PanelTone tone;
    } cases[] = {
        {"copied wins over all",
         false,
         true,
         false,
         true,
         true,
         false,
         false,
         "x",
         {kTextIdCopied, ""},
         PanelTone::kPositive},
        {"not started",
         false,
         false,
         true,
         true,
         true,
         true,
         true,
         "",
         {kTextPanelStartingHost, ""},
         PanelTone::kNeutral},
        {"read failed",
         true,
         false,
         false,
         true,
         true,
         true,
         true,
         "",
         {kTextPanelWaitingHost, ""},
         PanelTone::kNeutral},
        {"both controls",
         true,
         false,
         true,
         true,
         true,
         false,
         true,
         "",
         {kTextPrivacyBoth, ""},
         PanelTone::kWarning},
        {"input blocked",
         true,
         false,
         true,
         true,
         false,
         false,
         true,
         "",
         {kTextPrivacyInputDisabled, ""},
         PanelTone::kWarning},
        {"black screen",
         true,
         false,
         true,
         false,
         true,
         false,
         true,
         "",
         {kTextPrivacyBlackScreen, ""},
         PanelTone::kWarning},
        {"bridge off",
         true,
         false,
         true,
         false,
         false,
         false,
         true,
         "",
         {kTextSupportOff, ""},
         PanelTone::kWarning},
        {"connected",
         true,
         false,
         true,
         false,
         false,
         true,
         true,
         "e",
         {kTextReadyForSupport, ""},
         PanelTone::kPositive},
        {"connecting",
         true,
         false,
         true,
         false,
         false,
         true,
         false,
         "",
         {kTextConnectingServer, ""},
         PanelTone::kNeutral},
        {"bridge error",
         true,
         false,
         true,
         false,
         false,
         true,
         false,
         "relay down",
         {-1, "relay down"},
         PanelTone::kWarning},
    };
    for (const Case& c : cases) {
        PanelItems items{};
        PanelViewState state;
        state.started = c.started;
        state.idCopied = c.idCopied;
        PanelSnapshot s;
        s.ok = c.ok;
        s.blockInput = c.blockInput;
        s.privacy = c.privacy;
        s.bridgeEnabled = c.bridgeEnabled;
        s.bridgeConnected = c.bridgeConnected;
        s.bridgeError = c.bridgeError;
        UpdatePanelView(items, state, s, 0);
        EXPECT_EQ(items[kItemStateLine].text, c.text) << c.what;
        EXPECT_EQ(state.stateTone, c.tone) << c.what;
    }
}

TEST(PanelView, PillUpdateButtonAndPin) {
    PanelItems items{};
    PanelViewState state;
    UpdatePanelView(items, state, PanelSnapshot{}, 0);
    EXPECT_EQ(items[kItemPill].text.id, kTextPanelStarting);
    EXPECT_EQ(items[kItemSupportId].text.text, kUnknownSupportId);
    EXPECT_FALSE(items[kItemSupportId].enabled);
    EXPECT_EQ(items[kItemPinLine].text.id, kTextNoPin);
    EXPECT_FALSE(items[kItemNewPin].visible);
    EXPECT_FALSE(items[kItemAddress].visible);
    EXPECT_FALSE(items[kItemQr].visible);

    state.started = true;
    PanelSnapshot s = ConnectedSnapshot();
    s.directEnabled = true;
    s.pin = "654321";
    s.updateState = "available";
    s.updateAvailable = "1.3";
    PanelViewChanges changes = UpdatePanelView(items, state, s, 0);
    EXPECT_EQ(items[kItemPill].text.id, kTextPanelReady);
    EXPECT_EQ(items[kItemSupportId].text.text, "123 456 789");
    EXPECT_TRUE(items[kItemSupportId].enabled);
    EXPECT_EQ(items[kItemPinLine].text, (PanelText{-1, "654321"}));
    EXPECT_TRUE(items[kItemNewPin].visible);
    EXPECT_TRUE(items[kItemNewPin].enabled);
    EXPECT_EQ(items[kItemUpdate].text, (PanelText{kTextUpdateAvailable, " (v1.3)"}));
    EXPECT_FALSE(changes.spinnerRunning);

    s.ok = false;  // a failed read keeps the PIN line but no new PIN
    s.updateState = "installing";
    changes = UpdatePanelView(items, state, s, 0);
    EXPECT_EQ(items[kItemPill].text.id, kTextPanelOffline);
    EXPECT_FALSE(items[kItemNewPin].enabled);
    EXPECT_EQ(items[kItemUpdate].text.id, kTextInstallingUpdate);
    EXPECT_TRUE(changes.spinnerRunning);
}

TEST(PanelView, UpdateButtonRepaintsOnStateOrVisibleProgress) {
    PanelItems items{};
    PanelViewState state;
    PanelSnapshot s = ConnectedSnapshot();
    s.updateState = "downloading";
    s.updateProgress = 0.1;
    UpdatePanelView(items, state, s, 0);
    auto repaints = [&](double progress) {
        s.updateProgress = progress;
        auto c = UpdatePanelView(items, state, s, 0).changedItems;
        return std::find(c.begin(), c.end(), kItemUpdate) != c.end();
    };
    EXPECT_FALSE(repaints(0.104));
    EXPECT_TRUE(repaints(0.106));
    EXPECT_FALSE(repaints(0.106));
}

TEST(PanelView, ElevateButtonAndItsWaitingState) {
    PanelItems items{};
    PanelViewState state;
    state.started = true;
    PanelSnapshot s = ConnectedSnapshot();
    s.elevated = false;
    PanelViewChanges changes = UpdatePanelView(items, state, s, 0);
    EXPECT_TRUE(items[kItemElevate].visible);
    EXPECT_FALSE(changes.elevateVisibilityChanged) << "visible from the start";
    EXPECT_EQ(items[kItemElevate].text.id, kTextRequestAdmin);

    state.waitingForConfirmation = true;
    state.waitingDeadlineMs = 90000;
    UpdatePanelView(items, state, s, 1000);
    EXPECT_EQ(items[kItemElevate].text.id, kTextWaitingConfirmation);
    EXPECT_FALSE(items[kItemElevate].enabled);
    UpdatePanelView(items, state, s, 90000);
    EXPECT_FALSE(state.waitingForConfirmation) << "the deadline passed";
    EXPECT_TRUE(items[kItemElevate].enabled);

    state.waitingForConfirmation = true;
    s.elevated = true;
    changes = UpdatePanelView(items, state, s, 2000);
    EXPECT_FALSE(state.waitingForConfirmation) << "the host reports elevation";
    EXPECT_FALSE(items[kItemElevate].visible);
    EXPECT_TRUE(changes.elevateVisibilityChanged);

    struct Hidden {
        const char* what;
        bool remoteSeat, portOverride, ok;
    } hidden[] = {{"remote seat", true, false, true},
                  {"port override", false, true, true},
                  {"read failed", false, false, false}};
    for (const Hidden& h : hidden) {
        PanelViewState st;
        st.started = true;
        st.portOverride = h.portOverride;
        PanelSnapshot sn = ConnectedSnapshot();
        sn.elevated = false;
        sn.remoteSeat = h.remoteSeat;
        sn.ok = h.ok;
        PanelItems it{};
        UpdatePanelView(it, st, sn, 0);
        EXPECT_FALSE(it[kItemElevate].visible) << h.what;
    }
}

TEST(PanelView, ShareLinkFollowsTheChosenAddress) {
    PanelItems items{};
    PanelViewState state;
    state.chosenAddress = 5;
    PanelSnapshot s = ConnectedSnapshot();
    s.directEnabled = true;
    s.addresses = {{"LAN", "http://a", "", false}, {"Web", "https://b", "https://b/s", true}};
    PanelViewChanges changes = UpdatePanelView(items, state, s, 0);
    EXPECT_EQ(state.chosenAddress, 1u) << "clamped to the list";
    EXPECT_EQ(state.shareLink, "https://b/s");
    EXPECT_TRUE(changes.shareLinkChanged);
    EXPECT_EQ(items[kItemAddress].text.text, "Web");
    EXPECT_FALSE(UpdatePanelView(items, state, s, 0).shareLinkChanged);
    state.chosenAddress = 0;
    UpdatePanelView(items, state, s, 0);
    EXPECT_EQ(state.shareLink, "http://a") << "the URL when there is no share URL";
    s.directEnabled = false;
    UpdatePanelView(items, state, s, 0);
    EXPECT_EQ(state.shareLink, "");
}

TEST(PanelView, GroupsTheIdByThreeFromTheRight) {
    EXPECT_EQ(GroupSupportId("123456789"), "123 456 789");
    EXPECT_EQ(GroupSupportId("1234567890"), "1 234 567 890");
    EXPECT_EQ(GroupSupportId("12345"), "12 345");
    EXPECT_EQ(GroupSupportId("12"), "12");
    EXPECT_EQ(GroupSupportId(""), kUnknownSupportId);
}

}  // namespace
}  // namespace marlune
