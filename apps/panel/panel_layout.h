#pragma once
// Where the panel's items sit, how its middle scrolls, how tall its window
// wants to be and how the card's height moves. Lengths are design units
// (DIP) turned into pixels by the window's DPI and the text scale.

#include <cstdint>
#include <optional>

#include "apps/panel/panel_items.h"

namespace marlune {

struct PanelScale {
    int dpi = 96;
    int textScale = 100;  // percent
    int Scale(int n) const;
    int Scale(double n) const;
    double ScaleF(double n) const;
    // Client pixels back into design units.
    int ToDip(int pixels) const;
};

constexpr int kPanelMinWidthDip = 360;
constexpr int kPanelMinHeightDip = 369;
constexpr int kPanelDesignWidthDip = 520;
constexpr double kCardHeightDip = 150;

// The band of the client area that scrolls: below the title bar, above the
// footer.
constexpr int kHeaderDip = 48;
constexpr int kFooterDip = 46;
constexpr int kCardTopDip = 136;

struct PanelGeometry {
    PanelScale scale;
    int clientWidthPx = 0;
    int clientHeightPx = 0;
    double cardHeight = kCardHeightDip;  // animated, DIP
    int scrollOffset = 0;                // pixels
    int W() const;                       // DIP
    int H() const;
    int ScrollTop() const;
    int ScrollBottom() const;
    double ContentHeight(bool elevateVisible) const;
    int MaxScroll(bool elevateVisible) const;
};

// Places every item (rectangles in client pixels, scrolling ones without
// the offset) and clamps the offset. pillTextWidth and updateTextWidth are
// the measured widths of the pill's and the update button's texts in DIP.
void LayOutPanel(PanelItems& items, PanelGeometry& g, double pillTextWidth, double updateTextWidth,
                 bool updateButtonShowsText);

// Where an item is on screen now: scrolling items moved by the offset.
PanelRect ItemRectOnScreen(const PanelItem& item, const PanelGeometry& g);

// The item under a point of the client area, 0 for none.
int HitTestPanel(const PanelItems& items, const PanelGeometry& g, int x, int y);

// The wheel: delta in the system's units of 120 per notch, up positive.
// False when the offset did not move.
bool ScrollByWheel(PanelGeometry& g, int wheelDelta, bool elevateVisible);

// Moves the offset just enough to bring a scrolling item into view.
bool ScrollIntoView(PanelGeometry& g, const PanelItem& item, bool elevateVisible);

struct HeightFitInput {
    PanelScale scale;
    bool elevateVisible = false;
    bool userResized = false;
    int windowTop = 0;
    int clientHeight = 0;  // pixels, now
    int frameHeight = 0;   // window height less client height
    int workTop = 0;
    int workBottom = 0;
};

struct HeightFit {
    int windowTop = 0;
    int clientHeight = 0;
};

// The window's new top and client height, or nothing when it stays as it is.
std::optional<HeightFit> FitPanelHeight(const HeightFitInput& in);

// The card's height easing toward its target.
class CardAnimation {
  public:
    double height() const { return height_; }
    double target() const { return target_; }
    // True when the new target needs the animation timer.
    bool SetTarget(double target);
    bool Running() const;
    // One tick, dt in seconds since the last one (nothing for the first).
    // True while it must go on.
    bool Step(std::optional<double> dtSeconds);

  private:
    double height_ = kCardHeightDip;
    double target_ = kCardHeightDip;
};

}  // namespace marlune
