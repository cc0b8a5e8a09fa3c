/*
 * Tests the panel's accessibility tree without a window. A fake panel keeps items, geometry and
 * focus in public fields, PanelAutomation asks for them through the AutomationPanel interface, and
 * the tests compare the elements, ids and result codes it gives back. The automation keeps a
 * pointer to the panel, so a test can change a field between two calls and the next answer
 * reflects it. Rectangles come from the real LayOutPanel, which ties the expected positions to the
 * layout. In the ids returned, 0 is the root and -1 means no element.
 */
#include "apps/panel/panel_automation.h"

#include <gtest/gtest.h>

#include "core/system/ui_text.h"

namespace marlune {
namespace {

class FakePanel final : public AutomationPanel {
  public:
    FakePanel() {
        items[kItemAddress].visible = false;
        items[kItemCopyLink].visible = false;
        items[kItemQr].visible = false;
        // A text is either the id of a UI string or -1 with the literal text beside it.
        items[kItemSupportId].text = {-1, "123 456 789"};
        items[kItemStateLine].text = {kTextReadyForSupport, ""};
        items[kItemPinLine].text = {-1, "654321"};
        items[kItemElevate].text = {kTextRequestAdmin, ""};
        items[kItemUpdate].text = {kTextPanelCheckUpdates, ""};
        geometry.clientWidthPx = 520;
        geometry.clientHeightPx = 424;
        // Runs last because it places the items from the visibility, texts and client size set
        // above.
        LayOutPanel(items, geometry, 40, 100, true);
    }
    const PanelItems& Items() const override { return items; }
    const PanelGeometry& Geometry() const override { return geometry; }
    int FocusItem() const override { return focus; }
    bool HasKeyboardFocus() const override { return keyboardFocus; }
    bool DirectAccessOn() const override { return directOn; }
    // Away from zero, so that a missing conversion between client and screen coordinates shows up
    // in the results.
    void ClientOrigin(int* x, int* y) const override {
        *x = 1000;
        *y = 500;
    }
    PanelRect WindowRect() const override { return {1000, 500, 520, 424}; }
    std::string Text(int id) const override {
        switch (id) {
            case kTextProductName:
                return "Marlune";
            case kTextMoreOptions:
                return "More options";
            case kTextIdLabel:
                // The automation puts the item's own text in place of {id}, which gives "Marlune
                // ID 123 456 789".
                return "Marlune ID {id}";
            case kTextPin:
                return "PIN";
            case kTextNewPin:
                return "Generate a new PIN";
            case kTextReadyForSupport:
                return "Ready for support";
            case kTextRequestAdmin:
                return "Request administrator rights";
            case kTextPanelCheckUpdates:
                return "Check for Updates…";
        }
        // Makes an unexpected text id stand out in a name. Minimize and Close have no case above,
        // so those two names do not come through this method.
        return "?";
    }
    // Scrolling is part of taking focus here; the offscreen test relies on it when it calls
    // SetFocus.
    void FocusElement(int id) override {
        focus = id;
        ScrollIntoView(geometry, items[id], items[kItemElevate].visible);
    }
    void FocusWindow() override { keyboardFocus = true; }
    // Only records the id. Tests can then see that an activation was posted without any action
    // being carried out.
    bool PostActivate(int id) override {
        activated.push_back(id);
        return true;
    }

    PanelItems items{};
    PanelGeometry geometry;
    int focus = 0;
    bool keyboardFocus = true;
    bool directOn = true;
    std::vector<int> activated;
};

TEST(PanelAutomation, TreeInOrderWithNamesAndIds) {
    FakePanel panel;
    PanelAutomation automation(&panel);
    const std::vector<int> order = automation.Order();
    // The PIN line, 15, stands between 4 and 7: the tree follows reading order, not the numeric
    // ids. The three items hidden by the fake are left out.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 15, 7, 8, 9}));
    struct Expect {
        int id;
        const char* automationId;
        const char* name;
        AutomationRole role;
    } expected[] = {
        {1, "MenuBtn", "More options", AutomationRole::kButton},
        {2, "WinMinBtn", "Minimize", AutomationRole::kButton},
        {3, "WinCloseBtn", "Close", AutomationRole::kButton},
        {4, "BridgeId", "Marlune ID 123 456 789", AutomationRole::kButton},
        {15, "PIN", "PIN 654321", AutomationRole::kText},
        {7, "DirResetBtn", "Generate a new PIN", AutomationRole::kButton},
        {8, "ElevateBtn", "Request administrator rights", AutomationRole::kButton},
        {9, "FooterVersion", "Check for Updates…", AutomationRole::kButton},
    };
    for (const Expect& x : expected) {
        AutomationElement e;
        ASSERT_EQ(automation.Describe(x.id, &e), kAutomationOk);
        EXPECT_EQ(e.automationId, x.automationId);
        EXPECT_EQ(e.name, x.name);
        EXPECT_EQ(e.role, x.role);
        // The PIN line is the one plain text in the list; the rest are buttons.
        EXPECT_EQ(e.invokable, x.id != kItemPinLine);
    }
    AutomationElement id;
    automation.Describe(kItemSupportId, &id);
    EXPECT_EQ(id.helpText, "Ready for support");
    // The item's client position 36, 148 plus the origin 1000, 500. The width is the client's 520
    // less 36 on each side.
    EXPECT_EQ(id.screenRect, (PanelRect{1036, 648, 448, 54}));
    AutomationElement root;
    automation.Describe(0, &root);
    EXPECT_EQ(root.automationId, "MarlunePanel");
    EXPECT_EQ(root.role, AutomationRole::kWindow);

    int next = 0;
    automation.Navigate(0, AutomationDirection::kFirstChild, &next);
    EXPECT_EQ(next, kItemMenu);
    // Siblings follow the same order as the list above, so 4 leads to 15, and the last item has no
    // next one.
    automation.Navigate(kItemSupportId, AutomationDirection::kNextSibling, &next);
    EXPECT_EQ(next, kItemPinLine);
    automation.Navigate(kItemUpdate, AutomationDirection::kNextSibling, &next);
    EXPECT_EQ(next, -1);
    automation.Navigate(kItemUpdate, AutomationDirection::kParent, &next);
    EXPECT_EQ(next, 0);
    EXPECT_EQ(automation.Navigate(kItemAddress, AutomationDirection::kParent, &next),
              kElementNotAvailable)
        << "a hidden item is not in the tree";
}

TEST(PanelAutomation, PinWithDirectAccessOffIsNamedByItsText) {
    FakePanel panel;
    // With direct access on, the name is the label followed by the digits, as in "PIN 654321".
    // With it off, the item's text alone is the name, so the label is not doubled.
    panel.directOn = false;
    panel.items[kItemPinLine].text = {kTextPin, ""};  // stands for "No PIN..."
    PanelAutomation automation(&panel);
    AutomationElement e;
    automation.Describe(kItemPinLine, &e);
    EXPECT_EQ(e.name, "PIN");
    EXPECT_EQ(e.role, AutomationRole::kText);
    EXPECT_FALSE(e.invokable);
    EXPECT_FALSE(e.focusable);
    // A text has nothing to invoke, which is a different answer from the kElementNotEnabled of a
    // disabled button.
    EXPECT_EQ(automation.Invoke(kItemPinLine), kElementNotAvailable);
}

TEST(PanelAutomation, InvokeFocusPointAndOffscreen) {
    FakePanel panel;
    PanelAutomation automation(&panel);
    EXPECT_EQ(automation.Invoke(kItemElevate), kAutomationOk);
    EXPECT_EQ(panel.activated, std::vector<int>{kItemElevate});
    // A disabled item stays in the tree but refuses both activation and focus.
    panel.items[kItemNewPin].enabled = false;
    EXPECT_EQ(automation.Invoke(kItemNewPin), kElementNotEnabled);
    EXPECT_EQ(automation.SetFocus(kItemNewPin), kElementNotEnabled);

    int hit = -1;
    // Points are given in screen coordinates, hence the added origin.
    automation.ElementFromPoint(1000 + 490, 500 + 20, &hit);
    EXPECT_EQ(hit, kItemClose);
    automation.ElementFromPoint(1000 + 100, 500 + 240, &hit);
    EXPECT_EQ(hit, 0) << "the background is the root";

    // Scrolled out of view: offscreen, all zero, and focusing scrolls it in.
    panel.geometry = PanelGeometry{};
    // 192 dpi is twice the usual 96, and 1040 is twice the earlier width. The height of 738 is
    // less than twice 424, so the content no longer fits and the panel has to scroll.
    panel.geometry.scale.dpi = 192;
    panel.geometry.clientWidthPx = 1040;
    panel.geometry.clientHeightPx = 738;
    LayOutPanel(panel.items, panel.geometry, 40, 100, true);
    panel.geometry.scrollOffset = 0;
    panel.items[kItemUpdate].visible = true;
    AutomationElement e;
    // The elevate button starts at 656, below the footer line at 646.
    automation.Describe(kItemElevate, &e);
    EXPECT_TRUE(e.offscreen);
    EXPECT_EQ(e.screenRect, PanelRect{});
    EXPECT_EQ(automation.SetFocus(kItemElevate), kAutomationOk);
    // Moves the button's top from 656 to 582, above the footer line at 646.
    EXPECT_EQ(panel.geometry.scrollOffset, 74);
    automation.Describe(kItemElevate, &e);
    EXPECT_FALSE(e.offscreen);
    EXPECT_TRUE(e.focused);
    int focused = 0;
    automation.FocusedElement(&focused);
    EXPECT_EQ(focused, kItemElevate);
    // The panel still remembers its focus item, but without keyboard focus no element may be
    // reported as focused.
    panel.keyboardFocus = false;
    automation.FocusedElement(&focused);
    EXPECT_EQ(focused, -1);
}

TEST(PanelAutomation, EveryCallFailsOnceDisconnected) {
    FakePanel panel;
    PanelAutomation automation(&panel);
    // From here on even the root is unavailable, so a screen reader that still holds an element
    // gets an error code instead of reaching into the panel.
    automation.Disconnect();
    AutomationElement e;
    int out = 0;
    EXPECT_EQ(automation.Describe(0, &e), kElementNotAvailable);
    EXPECT_EQ(automation.Describe(kItemMenu, &e), kElementNotAvailable);
    EXPECT_EQ(automation.Invoke(kItemMenu), kElementNotAvailable);
    EXPECT_EQ(automation.SetFocus(kItemMenu), kElementNotAvailable);
    EXPECT_EQ(automation.Navigate(kItemMenu, AutomationDirection::kNextSibling, &out),
              kElementNotAvailable);
    EXPECT_EQ(automation.ElementFromPoint(0, 0, &out), kElementNotAvailable);
    EXPECT_EQ(automation.FocusedElement(&out), kElementNotAvailable);
    EXPECT_TRUE(automation.Order().empty());
    // The Invoke above returned its error without posting anything to the panel.
    EXPECT_TRUE(panel.activated.empty());
}

}  // namespace
}  // namespace marlune
