/*
 * Checks the panel's geometry code with plain numbers and no window. Most tests build an item
 * array and a geometry, let LayOutPanel fill in the rectangles, then compare them or pass them on
 * to hit testing and scrolling, so layout has to run first. Expected rectangles are in pixels,
 * worked out from a design 520 units wide at 96 DPI, and double at 192 DPI. Height fitting and the
 * card's animation are tested apart, without items.
 */
#include "apps/panel/panel_layout.h"

#include <gtest/gtest.h>

namespace marlune {
namespace {

// The panel's items as they are at rest: the chooser, the link and the QR
// code hidden.
PanelItems RestingItems(bool elevateVisible) {
    // Items not named here keep their default visibility. The hit tests rely on that default being
    // visible, since they expect to hit the close button and the support ID.
    PanelItems items{};
    items[kItemAddress].visible = false;
    items[kItemCopyLink].visible = false;
    items[kItemQr].visible = false;
    items[kItemElevate].visible = elevateVisible;
    return items;
}

// Text scale, card height and scroll offset stay at their defaults; a test that needs other values
// sets them before it calls LayOutPanel.
PanelGeometry Geometry(int dpi, int widthPx, int heightPx) {
    PanelGeometry g;
    g.scale.dpi = dpi;
    g.clientWidthPx = widthPx;
    g.clientHeightPx = heightPx;
    return g;
}

TEST(PanelLayout, Scale) {
    PanelScale s;
    EXPECT_EQ(s.Scale(14), 14);
    s.dpi = 144;
    EXPECT_EQ(s.Scale(14), 21);
    EXPECT_EQ(s.Scale(13), 20) << "19.5 rounds away from zero";
    // -13 * 1.5 is -19.5. Adding a half and truncating would give -19, so negative values need
    // their own rounding.
    EXPECT_EQ(s.Scale(-13), -20);
    s.dpi = 96;
    s.textScale = 225;
    EXPECT_EQ(s.Scale(100), 225);
    EXPECT_EQ(s.ToDip(225), 100);
}

TEST(PanelLayout, PlacesTheItems) {
    struct Case {
        int dpi, width, height;
        int id;
        PanelRect rect;
    } cases[] = {
        {96, 520, 380, kItemClose, {476, 8, 36, 32}},
        {96, 520, 380, kItemMinimise, {438, 8, 36, 32}},
        {96, 520, 380, kItemMenu, {400, 8, 36, 32}},
        {96, 520, 380, kItemSupportId, {36, 148, 448, 54}},
        {96, 520, 380, kItemNewPin, {450, 248, 34, 30}},
        {96, 520, 380, kItemAddress, {36, 284, 220, 28}},
        {96, 520, 380, kItemQr, {396, 254, 88, 88}},
        {96, 520, 380, kItemHint, {22, 298, 476, 20}},
        {96, 520, 380, kItemElevate, {110, 328, 300, 32}},
        {96, 520, 380, kItemUpdate, {20, 345, 26, 24}},
        {96, 520, 380, kItemPill, {16, 12, 74, 25}},
        {192, 1040, 760, kItemClose, {952, 16, 72, 64}},
        {192, 1040, 760, kItemUpdate, {40, 690, 52, 48}},
        // The width never goes below 360 design units.
        {96, 200, 380, kItemClose, {316, 8, 36, 32}},
        {96, 200, 380, kItemAddress, {36, 284, 190, 28}},
    };
    for (const Case& c : cases) {
        PanelItems items = RestingItems(true);
        PanelGeometry g = Geometry(c.dpi, c.width, c.height);
        // The address chooser and the QR code are hidden here and still have rectangles to
        // compare: layout places hidden items too. Title-bar buttons hang from the right edge, the
        // close button 44 units in: 520 - 44 = 476, or 360 - 44 = 316 at the minimum width.
        LayOutPanel(items, g, 40, 100, false);
        EXPECT_EQ(items[c.id].rect, c.rect) << "dpi " << c.dpi << " item " << c.id;
    }
}

TEST(PanelLayout, PillAndUpdateButtonWidths) {
    struct Case {
        int width;
        double pillText, updateText;
        bool showsText;
        int pillW, updateW;
    } cases[] = {
        {520, 10, 100, true, 68, 116},     // pill at least 68
        {520, 200, 1000, true, 124, 480},  // wide panel: pill at most 124
        {400, 200, 10, true, 104, 48},     // narrow panel: at most 104; button at least 48
        {520, 50, 100, false, 84, 26},     // the icon alone
    };
    for (const Case& c : cases) {
        PanelItems items = RestingItems(false);
        PanelGeometry g = Geometry(96, c.width, 380);
        // The pill is its text plus 34, then limited: 50 gives 84, 10 gives 44 and is raised to
        // 68, 200 gives 234 and is cut to 124 or 104. The update button is its text plus 16: 100
        // gives 116, and 1000 is cut to 480, the panel's 520 less 40.
        LayOutPanel(items, g, c.pillText, c.updateText, c.showsText);
        EXPECT_EQ(items[kItemPill].rect.w, c.pillW) << c.width << " " << c.pillText;
        EXPECT_EQ(items[kItemUpdate].rect.w, c.updateW) << c.width << " " << c.updateText;
    }
}

TEST(PanelLayout, HitTest) {
    struct Case {
        const char* what;
        int dpi, height;
        double card;
        int scroll;
        int x, y;
        int expected;
    } cases[] = {
        {"close button", 96, 380, 150, 0, 490, 20, kItemClose},
        {"support ID", 96, 380, 150, 0, 100, 170, kItemSupportId},
        {"new PIN", 96, 380, 150, 0, 460, 260, kItemNewPin},
        {"update button", 96, 380, 150, 0, 30, 355, kItemUpdate},
        {"empty card", 96, 380, 150, 0, 100, 240, kItemNone},
        {"hidden chooser", 96, 380, 150, 0, 50, 290, kItemNone},
        {"new PIN below a shrunken card", 96, 380, 108, 0, 460, 260, kItemNone},
        {"elevate button", 96, 424, 150, 0, 200, 340, kItemElevate},
        // 192 DPI, 738 pixels high: the footer line is at 646.
        {"elevate button under the footer", 192, 738, 150, 0, 520, 660, kItemNone},
        {"title-bar button while scrolled", 192, 738, 150, 110, 980, 40, kItemClose},
        {"support ID scrolled", 192, 738, 150, 110, 200, 200, kItemSupportId},
    };
    for (const Case& c : cases) {
        PanelItems items = RestingItems(true);
        PanelGeometry g = Geometry(c.dpi, c.dpi == 96 ? 520 : 1040, c.height);
        g.cardHeight = c.card;
        // An offset of 110 survives the clamp in LayOutPanel because it is the largest one at this
        // size: 848 pixels of content less 738.
        g.scrollOffset = c.scroll;
        LayOutPanel(items, g, 40, 100, false);
        // Points are window pixels. At 192 DPI the support ID spans y 296 to 404, so with offset
        // 110 the point y 200 means content y 310, a hit. The elevate button spans 656 to 720 and
        // contains y 660, but the footer line at 646 cuts it off.
        EXPECT_EQ(HitTestPanel(items, g, c.x, c.y), c.expected) << c.what;
    }
}

TEST(PanelLayout, Scrolling) {
    PanelItems items = RestingItems(true);
    PanelGeometry fits = Geometry(96, 520, 424);
    LayOutPanel(items, fits, 40, 100, false);
    EXPECT_EQ(fits.MaxScroll(true), 0);
    EXPECT_FALSE(ScrollByWheel(fits, -120, true)) << "content that fits ignores the wheel";

    // 200 % on a 768-pixel work area: the window is held to the work area
    // and its middle scrolls.
    PanelGeometry g = Geometry(192, 1040, 738);
    LayOutPanel(items, g, 40, 100, false);
    EXPECT_EQ(g.MaxScroll(true), 110);
    EXPECT_TRUE(ScrollByWheel(g, -120, true));
    // One wheel notch of 120 moves 48 design units, 96 pixels here. A second would reach 192 and
    // stops at 110; a third moves nothing and so returns false.
    EXPECT_EQ(g.scrollOffset, 96);
    EXPECT_TRUE(ScrollByWheel(g, -120, true));
    EXPECT_EQ(g.scrollOffset, 110);
    EXPECT_FALSE(ScrollByWheel(g, -120, true));
    EXPECT_TRUE(ScrollByWheel(g, 240, true));
    EXPECT_EQ(g.scrollOffset, 0);

    EXPECT_TRUE(ScrollIntoView(g, items[kItemElevate], true));
    EXPECT_EQ(g.scrollOffset, 74) << "the elevate button's bottom (720) meets the footer (646)";
    EXPECT_FALSE(ScrollIntoView(g, items[kItemHeading], true)) << "already in view";
    EXPECT_FALSE(ScrollIntoView(g, items[kItemClose], true)) << "a title-bar item never scrolls";

    g.scrollOffset = 500;
    LayOutPanel(items, g, 40, 100, false);
    EXPECT_EQ(g.scrollOffset, 110) << "layout clamps the offset";
}

TEST(PanelLayout, FitsTheHeight) {
    struct Case {
        const char* what;
        HeightFitInput in;
        std::optional<HeightFit> expected;
    } cases[] = {
        {"at rest", {{96, 100}, false, false, 100, 369, 30, 0, 1040}, HeightFit{100, 380}},
        {"with the elevate button",
         {{96, 100}, true, false, 100, 380, 30, 0, 1040},
         HeightFit{100, 424}},
        {"at 200 % on a 768 work area",
         {{192, 100}, true, false, 100, 600, 0, 0, 768},
         HeightFit{30, 738}},
        {"a user's taller window stays",
         {{96, 100}, false, true, 100, 500, 30, 0, 1040},
         std::nullopt},
        {"a pixel off is left alone",
         {{96, 100}, false, false, 100, 381, 30, 0, 1040},
         std::nullopt},
        {"moved up to stay on the work area",
         {{96, 100}, false, false, 900, 380, 30, 0, 1040},
         HeightFit{630, 380}},
    };
    for (const Case& c : cases) {
        // In the last row the height is already right and only the top changes: 1040 - 380 - 30 =
        // 630. At 200 % the wanted 848 pixels do not fit, so the height is held to 738 and the top
        // becomes 768 - 738 = 30.
        std::optional<HeightFit> fit = FitPanelHeight(c.in);
        // This must be an ASSERT: it ends the test before an empty expected value could be
        // dereferenced below.
        ASSERT_EQ(fit.has_value(), c.expected.has_value()) << c.what;
        if (fit) {
            EXPECT_EQ(fit->windowTop, c.expected->windowTop) << c.what;
            EXPECT_EQ(fit->clientHeight, c.expected->clientHeight) << c.what;
        }
    }
}

TEST(PanelLayout, CardAnimationEasesAndSnaps) {
    CardAnimation a;
    EXPECT_FALSE(a.SetTarget(150.3)) << "less than half a unit needs no timer";
    EXPECT_TRUE(a.SetTarget(194));
    // The first step has no elapsed time to pass, yet it must already move the height.
    EXPECT_TRUE(a.Step(std::nullopt));
    const double first = a.height();
    EXPECT_GT(first, 150);
    EXPECT_LT(first, 194);
    EXPECT_TRUE(a.Step(10.0)) << "a long pause is clamped to 50 ms";
    EXPECT_LT(a.height(), 194);
    int ticks = 0;
    // The loop ends only when Step returns false, on the call that lands exactly on the target,
    // which is why the height can be compared with EXPECT_EQ.
    while (a.Step(0.008))
        ++ticks;
    EXPECT_EQ(a.height(), 194);
    EXPECT_LT(ticks, 100);
    EXPECT_FALSE(a.Running());
}

}  // namespace
}  // namespace marlune
