#include "apps/panel/panel_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace marlune {

namespace {

// Scale's denominator: 96 DPI at 100 % text scale.
constexpr int64_t kScaleUnit = 9600;

constexpr int kPillNarrowWidthBelowDip = 448;
constexpr int kPillMinDip = 68;
constexpr int kPillMaxNarrowDip = 104;
constexpr int kPillMaxWideDip = 124;
constexpr int kPillPaddingDip = 34;
constexpr int kUpdateIconWidthDip = 26;
constexpr int kUpdateTextPaddingDip = 16;
constexpr int kUpdateMinDip = 48;
constexpr int kElevateHeightDip = 44;
// The wheel moves one header height per notch of 120.
constexpr int kWheelNotch = 120;
// Height fitting: the panel's design height with the card at rest, its
// limits, and the room it leaves below the work area's top.
constexpr int kFitBaseDip = 230;
constexpr int kFitMaxDip = 620;
constexpr int kFitWorkMarginDip = 48;
constexpr int kFitTolerancePx = 2;
// The card eases with a rate of 22 per second and snaps within half a unit.
constexpr double kCardRate = 22;
constexpr double kCardSnap = 0.5;
constexpr double kFirstTickSeconds = 1.0 / 60;
constexpr double kMinTickSeconds = 0.001;
constexpr double kMaxTickSeconds = 0.05;

int64_t MulDivRound(int64_t n, int64_t mul, int64_t div) {
    const int64_t p = n * mul;
    return p >= 0 ? (p + div / 2) / div : -((-p + div / 2) / div);
}

PanelRect Dip(const PanelScale& s, int x, int y, int w, int h) {
    return {s.Scale(x), s.Scale(y), s.Scale(w), s.Scale(h)};
}

bool IsScrolling(int id) {
    switch (id) {
        case kItemHeading:
        case kItemSupportId:
        case kItemStateLine:
        case kItemPinLine:
        case kItemNewPin:
        case kItemAddress:
        case kItemCopyLink:
        case kItemQr:
        case kItemHint:
        case kItemElevate:
            return true;
        default:
            return false;
    }
}

int PillWidth(int W, double textWidth) {
    const int cap = std::min(W < kPillNarrowWidthBelowDip ? kPillMaxNarrowDip : kPillMaxWideDip,
                             std::max(kPillMinDip, W - 152));
    const int wanted = static_cast<int>(std::lround(textWidth)) + kPillPaddingDip;
    return std::max(kPillMinDip, std::min(wanted, cap));
}

int UpdateButtonWidth(int W, double textWidth, bool showsText) {
    if (!showsText)
        return kUpdateIconWidthDip;
    const int wanted = static_cast<int>(std::lround(textWidth)) + kUpdateTextPaddingDip;
    return std::clamp(wanted, kUpdateMinDip, std::max(kUpdateMinDip, W - 40));
}

}  // namespace

PanelRect Intersect(const PanelRect& a, const PanelRect& b) {
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.right(), b.right()), y1 = std::min(a.bottom(), b.bottom());
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

int PanelScale::Scale(int n) const {
    return static_cast<int>(MulDivRound(n, int64_t{textScale} * dpi, kScaleUnit));
}

int PanelScale::Scale(double n) const {
    return static_cast<int>(std::lround(ScaleF(n)));
}

double PanelScale::ScaleF(double n) const {
    return static_cast<double>(textScale) * dpi * n / kScaleUnit;
}

int PanelScale::ToDip(int pixels) const {
    const int64_t den = int64_t{dpi} * textScale;
    return den > 0 ? static_cast<int>(int64_t{pixels} * kScaleUnit / den) : pixels;
}

int PanelGeometry::W() const {
    return std::max(kPanelMinWidthDip, scale.ToDip(clientWidthPx));
}

int PanelGeometry::H() const {
    return std::max(kPanelMinHeightDip, scale.ToDip(clientHeightPx));
}

int PanelGeometry::ScrollTop() const {
    return scale.Scale(kHeaderDip);
}

int PanelGeometry::ScrollBottom() const {
    return scale.Scale(H() - kFooterDip);
}

double PanelGeometry::ContentHeight(bool elevateVisible) const {
    return 184 + cardHeight + (elevateVisible ? kElevateHeightDip : 0) - kHeaderDip;
}

int PanelGeometry::MaxScroll(bool elevateVisible) const {
    return std::max(
        0, scale.Scale(ContentHeight(elevateVisible)) - scale.Scale(std::max(1, H() - 94)));
}

void LayOutPanel(PanelItems& items, PanelGeometry& g, double pillTextWidth, double updateTextWidth,
                 bool updateButtonShowsText) {
    const PanelScale& s = g.scale;
    const int W = g.W(), H = g.H();
    const int card = static_cast<int>(std::lround(g.cardHeight));
    const int b = std::min(300, W - 44);
    items[kItemPill].rect = Dip(s, 16, 12, PillWidth(W, pillTextWidth), 25);
    items[kItemMenu].rect = Dip(s, W - 120, 8, 36, 32);
    items[kItemMinimise].rect = Dip(s, W - 82, 8, 36, 32);
    items[kItemClose].rect = Dip(s, W - 44, 8, 36, 32);
    items[kItemHeading].rect = Dip(s, 22, 108, W - 44, 20);
    items[kItemSupportId].rect = Dip(s, 36, 148, W - 72, 54);
    items[kItemStateLine].rect = Dip(s, 36, 206, W - 72, 22);
    items[kItemPinLine].rect = Dip(s, 36, 252, W - 116, 22);
    items[kItemNewPin].rect = Dip(s, W - 70, 248, 34, 30);
    items[kItemAddress].rect = Dip(s, 36, 284, std::min(220, W - 170), 28);
    items[kItemCopyLink].rect = Dip(s, 36, 284, 116, 30);
    items[kItemQr].rect = Dip(s, W - 124, 254, 88, 88);
    items[kItemHint].rect = Dip(s, 22, card + 148, W - 44, 20);
    items[kItemElevate].rect = Dip(s, (W - b) / 2, card + 178, b, 32);
    items[kItemUpdate].rect =
        Dip(s, 20, H - 35, UpdateButtonWidth(W, updateTextWidth, updateButtonShowsText), 24);
    for (int id = 1; id < kPanelItemCount; ++id)
        items[id].scrolls = IsScrolling(id);
    g.scrollOffset = std::clamp(g.scrollOffset, 0, g.MaxScroll(items[kItemElevate].visible));
}

PanelRect ItemRectOnScreen(const PanelItem& item, const PanelGeometry& g) {
    PanelRect r = item.rect;
    if (item.scrolls)
        r.y -= g.scrollOffset;
    return r;
}

int HitTestPanel(const PanelItems& items, const PanelGeometry& g, int x, int y) {
    const bool inScrollArea = y >= g.ScrollTop() && y < g.ScrollBottom();
    const int cardBottom = g.scale.Scale(kCardTopDip + g.cardHeight) - g.scrollOffset;
    for (int id = kFirstActiveItem; id <= kLastActiveItem; ++id) {
        const PanelItem& item = items[id];
        if (!item.visible || !ItemRectOnScreen(item, g).contains(x, y))
            continue;
        if (item.scrolls && !inScrollArea)
            continue;
        if (item.scrolls && id != kItemElevate && y >= cardBottom)
            continue;
        return id;
    }
    return kItemNone;
}

bool ScrollByWheel(PanelGeometry& g, int wheelDelta, bool elevateVisible) {
    const int before = g.scrollOffset;
    const int step =
        static_cast<int>(int64_t{-wheelDelta} * g.scale.Scale(kHeaderDip) / kWheelNotch);
    g.scrollOffset = std::clamp(g.scrollOffset + step, 0, g.MaxScroll(elevateVisible));
    return g.scrollOffset != before;
}

bool ScrollIntoView(PanelGeometry& g, const PanelItem& item, bool elevateVisible) {
    if (!item.scrolls)
        return false;
    const int before = g.scrollOffset;
    const PanelRect r = ItemRectOnScreen(item, g);
    g.scrollOffset += std::max(0, r.bottom() - g.ScrollBottom()) + std::min(0, r.y - g.ScrollTop());
    g.scrollOffset = std::clamp(g.scrollOffset, 0, g.MaxScroll(elevateVisible));
    return g.scrollOffset != before;
}

std::optional<HeightFit> FitPanelHeight(const HeightFitInput& in) {
    const PanelScale& s = in.scale;
    const int minimum = s.Scale(kPanelMinHeightDip);
    const int workHeight = in.workBottom - in.workTop;
    const int maximum =
        std::min(s.Scale(kFitMaxDip),
                 std::max(minimum, workHeight - in.frameHeight - s.Scale(kFitWorkMarginDip)));
    int wanted = s.Scale(kFitBaseDip + static_cast<int>(kCardHeightDip) +
                         (in.elevateVisible ? kElevateHeightDip : 0));
    wanted = std::max(minimum, std::min(wanted, maximum));
    if (in.userResized && wanted < in.clientHeight)
        wanted = in.clientHeight;
    int top = in.windowTop;
    if (top + wanted + in.frameHeight > in.workBottom)
        top = std::max(in.workTop, in.workBottom - wanted - in.frameHeight);
    if (std::abs(wanted - in.clientHeight) < kFitTolerancePx && top == in.windowTop)
        return std::nullopt;
    return HeightFit{top, wanted};
}

bool CardAnimation::SetTarget(double target) {
    target_ = target;
    return Running();
}

bool CardAnimation::Running() const {
    return std::fabs(target_ - height_) >= kCardSnap;
}

bool CardAnimation::Step(std::optional<double> dtSeconds) {
    const double dt =
        std::clamp(dtSeconds.value_or(kFirstTickSeconds), kMinTickSeconds, kMaxTickSeconds);
    height_ += (target_ - height_) * (1 - std::exp(-kCardRate * dt));
    if (std::fabs(target_ - height_) < kCardSnap) {
        height_ = target_;
        return false;
    }
    return true;
}

}  // namespace marlune
