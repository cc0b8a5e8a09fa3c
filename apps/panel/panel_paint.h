#pragma once
// The panel's painting, in the order the design gives: the background, the
// card with its shadow and the scrolling items, the scroll thumb, the
// footer line, then the title bar and the footer's items. Everything goes
// to the drawing layer's current target.

#include <cstdint>
#include <string>

#include "apps/panel/panel_items.h"
#include "apps/panel/panel_layout.h"
#include "apps/panel/panel_view.h"
#include "apps/ui/render_kit.h"

namespace marlune {

struct PanelPaintState {
    const PanelItems* items = nullptr;
    const PanelGeometry* geometry = nullptr;
    std::string language;
    int hover = 0;
    int pressed = 0;
    int focus = 0;
    bool focusRing = false;  // keyboard cues on and the window has the focus
    PanelTone stateTone = PanelTone::kNeutral;
    bool positive = false;  // the pill's state
    bool pinShown = false;  // item 15 shows a PIN
    bool linkCopied = false;
    std::string updateState = "idle";
    double updateProgress = 0;
    bool updateOperationRunning = false;
    int spinnerAngle = 0;
    const uint8_t* qr = nullptr;  // the share link's symbol, or null
    std::string versionLabel;
};

// The item's text as the view set it, in the language.
std::string ResolvePanelText(const PanelText& text, const std::string& language);

// The update button's text format: monospace, or small where there is no
// monospace font. Its width is measured in it.
TextFormat UpdateButtonFormat();

void PaintPanel(const PanelPaintState& state);

// One item alone at the origin of the target (the QR code's test paints it
// apart from the panel, which keeps it hidden).
void PaintPanelItem(const PanelPaintState& state, int id, const PanelRect& rect);

}  // namespace marlune
