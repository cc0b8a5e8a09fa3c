#pragma once
// What the panel tells screen readers: one root for the window and one
// element per present item, in a fixed order, with names, ids, roles,
// focus, rectangles on screen and a click action. Every answer is a result
// code, as an automation client sees it; the export to the desktop's
// accessibility bus sits on top of this model.

#include <cstdint>
#include <string>
#include <vector>

#include "apps/panel/panel_items.h"
#include "apps/panel/panel_layout.h"

namespace marlune {

// The result codes clients see.
enum AutomationResult : uint32_t {
    kAutomationOk = 0,
    kAutomationFail = 0x80004005,
    kElementNotEnabled = 0x80040200,
    kElementNotAvailable = 0x80040201,
};

enum class AutomationRole { kWindow, kButton, kText };

// The panel as the model reads it and asks it to act.
class AutomationPanel {
  public:
    virtual ~AutomationPanel() = default;
    virtual const PanelItems& Items() const = 0;
    virtual const PanelGeometry& Geometry() const = 0;
    virtual int FocusItem() const = 0;
    virtual bool HasKeyboardFocus() const = 0;
    virtual bool DirectAccessOn() const = 0;
    // Where the client area's origin is on screen, and the window's frame.
    virtual void ClientOrigin(int* x, int* y) const = 0;
    virtual PanelRect WindowRect() const = 0;
    virtual std::string Text(int stringId) const = 0;
    // Focuses the window and the item (focus cues on), scrolling it into
    // view; and the same message a click posts.
    virtual void FocusElement(int id) = 0;
    virtual void FocusWindow() = 0;
    virtual bool PostActivate(int id) = 0;
};

struct AutomationElement {
    int id = 0;  // 0 is the root
    std::string automationId;
    AutomationRole role = AutomationRole::kButton;
    std::string name;
    std::string helpText;
    bool enabled = true;
    bool focusable = false;
    bool focused = false;
    bool offscreen = false;
    bool invokable = false;
    PanelRect screenRect;  // all zero when not visible
};

enum class AutomationDirection { kParent, kNextSibling, kPreviousSibling, kFirstChild, kLastChild };

class PanelAutomation {
  public:
    explicit PanelAutomation(AutomationPanel* panel) : panel_(panel) {}

    // After the window is gone, every call answers kElementNotAvailable.
    void Disconnect() { panel_ = nullptr; }
    bool Connected() const { return panel_ != nullptr; }

    // The present elements in automation order.
    std::vector<int> Order() const;

    uint32_t Describe(int id, AutomationElement* out) const;
    // out is the neighbour's id, 0 for the root, -1 for none.
    uint32_t Navigate(int id, AutomationDirection direction, int* out) const;
    // The element under a screen point, 0 (the root) when none.
    uint32_t ElementFromPoint(double x, double y, int* out) const;
    // The focused element, -1 for none.
    uint32_t FocusedElement(int* out) const;
    uint32_t SetFocus(int id);
    uint32_t Invoke(int id);

    // Client pixels of what of an element can be seen; empty when nothing.
    PanelRect VisibleRect(int id) const;

  private:
    bool Valid(int id) const;
    std::string Name(int id) const;

    AutomationPanel* panel_;
};

// The automation id of an item ("MenuBtn", ..., "Control<id>").
std::string AutomationIdOf(int id);

}  // namespace marlune
