#include "apps/panel/panel_automation.h"

#include <algorithm>
#include <cmath>

#include "core/system/ui_text.h"
#include "core/text/text.h"

namespace marlune {

namespace {

constexpr int kAutomationOrder[] = {kItemMenu,    kItemMinimise, kItemClose,    kItemSupportId,
                                    kItemPinLine, kItemAddress,  kItemCopyLink, kItemNewPin,
                                    kItemElevate, kItemUpdate};

constexpr char kRootAutomationId[] = "MarlunePanel";

std::string ItemText(const AutomationPanel& panel, int id) {
    const PanelText& t = panel.Items()[id].text;
    return t.id >= 0 ? panel.Text(t.id) + t.text : t.text;
}

}  // namespace

std::string AutomationIdOf(int id) {
    switch (id) {
        case kItemMenu:
            return "MenuBtn";
        case kItemMinimise:
            return "WinMinBtn";
        case kItemClose:
            return "WinCloseBtn";
        case kItemSupportId:
            return "BridgeId";
        case kItemPinLine:
            return "PIN";
        case kItemAddress:
            return "DirAddrCombo";
        case kItemCopyLink:
            return "DirCopyBtn";
        case kItemNewPin:
            return "DirResetBtn";
        case kItemElevate:
            return "ElevateBtn";
        case kItemUpdate:
            return "FooterVersion";
        default:
            return "Control" + std::to_string(id);
    }
}

bool PanelAutomation::Valid(int id) const {
    return panel_ && id > 0 && id < kPanelItemCount && panel_->Items()[id].visible;
}

std::vector<int> PanelAutomation::Order() const {
    std::vector<int> order;
    if (!panel_)
        return order;
    for (int id : kAutomationOrder)
        if (Valid(id))
            order.push_back(id);
    return order;
}

std::string PanelAutomation::Name(int id) const {
    std::string name;
    switch (id) {
        case kItemMenu:
            name = panel_->Text(kTextMoreOptions);
            break;
        case kItemMinimise:
            name = "Minimize";
            break;
        case kItemClose:
            name = "Close";
            break;
        case kItemSupportId:
            name = ReplaceAll(panel_->Text(kTextIdLabel), "{id}", ItemText(*panel_, id));
            break;
        case kItemPinLine:
            name = ItemText(*panel_, id);
            if (panel_->DirectAccessOn() && panel_->Items()[id].text.id < 0)
                name = panel_->Text(kTextPin) + " " + name;
            break;
        case kItemNewPin:
            name = panel_->Text(kTextNewPin);
            break;
        default:
            name = ItemText(*panel_, id);
    }
    return name.empty() ? AutomationIdOf(id) : name;
}

PanelRect PanelAutomation::VisibleRect(int id) const {
    if (!Valid(id))
        return {};
    const PanelItem& item = panel_->Items()[id];
    const PanelGeometry& g = panel_->Geometry();
    PanelRect r = ItemRectOnScreen(item, g);
    if (item.scrolls) {
        const PanelRect viewport{0, g.ScrollTop(), g.clientWidthPx,
                                 g.ScrollBottom() - g.ScrollTop()};
        const bool elevate = panel_->Items()[kItemElevate].visible;
        const int bandTop = g.scale.Scale(kCardTopDip) - g.scrollOffset;
        const int bandBottom =
            static_cast<int>(std::lround(g.scale.ScaleF(g.ContentHeight(elevate) + kCardTopDip))) -
            g.scrollOffset;
        r = Intersect(Intersect(r, viewport), {0, bandTop, g.clientWidthPx, bandBottom - bandTop});
    }
    return r.empty() ? PanelRect{} : r;
}

uint32_t PanelAutomation::Describe(int id, AutomationElement* out) const {
    if (!panel_)
        return kElementNotAvailable;
    AutomationElement e;
    e.id = id;
    if (id == 0) {
        e.automationId = kRootAutomationId;
        e.role = AutomationRole::kWindow;
        e.name = panel_->Text(kTextProductName);
        e.focusable = true;
        e.screenRect = panel_->WindowRect();
        *out = e;
        return kAutomationOk;
    }
    if (!Valid(id))
        return kElementNotAvailable;
    const PanelItem& item = panel_->Items()[id];
    e.automationId = AutomationIdOf(id);
    e.role = id == kItemPinLine ? AutomationRole::kText : AutomationRole::kButton;
    e.name = Name(id);
    e.enabled = item.enabled;
    e.focusable = item.enabled && id != kItemPinLine;
    e.focused = panel_->FocusItem() == id && panel_->HasKeyboardFocus();
    e.invokable = id != kItemPinLine;
    if (id == kItemSupportId)
        e.helpText = ItemText(*panel_, kItemStateLine);
    const PanelRect visible = VisibleRect(id);
    e.offscreen = visible.empty();
    if (!e.offscreen) {
        int ox = 0, oy = 0;
        panel_->ClientOrigin(&ox, &oy);
        e.screenRect = {visible.x + ox, visible.y + oy, visible.w, visible.h};
    }
    *out = e;
    return kAutomationOk;
}

uint32_t PanelAutomation::Navigate(int id, AutomationDirection direction, int* out) const {
    if (!panel_ || (id != 0 && !Valid(id)))
        return kElementNotAvailable;
    const std::vector<int> order = Order();
    *out = -1;
    if (id == 0) {
        if (direction == AutomationDirection::kFirstChild && !order.empty())
            *out = order.front();
        if (direction == AutomationDirection::kLastChild && !order.empty())
            *out = order.back();
        return kAutomationOk;
    }
    const auto it = std::find(order.begin(), order.end(), id);
    if (direction == AutomationDirection::kParent)
        *out = 0;
    if (direction == AutomationDirection::kNextSibling && it + 1 != order.end())
        *out = *(it + 1);
    if (direction == AutomationDirection::kPreviousSibling && it != order.begin())
        *out = *(it - 1);
    return kAutomationOk;
}

uint32_t PanelAutomation::ElementFromPoint(double x, double y, int* out) const {
    if (!panel_)
        return kElementNotAvailable;
    int ox = 0, oy = 0;
    panel_->ClientOrigin(&ox, &oy);
    const int cx = static_cast<int>(std::lround(x)) - ox;
    const int cy = static_cast<int>(std::lround(y)) - oy;
    *out = 0;
    for (int id : Order()) {
        if (VisibleRect(id).contains(cx, cy)) {
            *out = id;
            break;
        }
    }
    return kAutomationOk;
}

uint32_t PanelAutomation::FocusedElement(int* out) const {
    if (!panel_)
        return kElementNotAvailable;
    *out = -1;
    if (!panel_->HasKeyboardFocus())
        return kAutomationOk;
    const std::vector<int> order = Order();
    if (std::find(order.begin(), order.end(), panel_->FocusItem()) != order.end())
        *out = panel_->FocusItem();
    return kAutomationOk;
}

uint32_t PanelAutomation::SetFocus(int id) {
    if (!panel_)
        return kElementNotAvailable;
    if (id == 0) {
        panel_->FocusWindow();
        return kAutomationOk;
    }
    if (!Valid(id))
        return kElementNotAvailable;
    if (!panel_->Items()[id].enabled)
        return kElementNotEnabled;
    panel_->FocusElement(id);
    return kAutomationOk;
}

uint32_t PanelAutomation::Invoke(int id) {
    if (!Valid(id) || id == kItemPinLine)
        return kElementNotAvailable;
    if (!panel_->Items()[id].enabled)
        return kElementNotEnabled;
    return panel_->PostActivate(id) ? kAutomationOk : kAutomationFail;
}

}  // namespace marlune
