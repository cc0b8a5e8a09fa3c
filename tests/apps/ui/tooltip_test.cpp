#include "apps/ui/tooltip.h"

#include <gtest/gtest.h>

namespace marlune {
namespace {

using platform::Rect;

TEST(TooltipPlacement, BelowThePointerInsideTheWorkArea) {
    const Rect work{0, 0, 1280, 720};
    struct Case {
        const char* what;
        int x, y;
        Rect expected;
    } cases[] = {
        {"below the arrow", 100, 100, {100, 120, 120, 22}},
        {"above the pointer at the bottom", 100, 690, {100, 667, 120, 22}},
        {"moved in from the right edge", 1250, 100, {1160, 120, 120, 22}},
        {"a pointer left of the area", -30, 100, {0, 120, 120, 22}},
    };
    for (const Case& c : cases) {
        const Rect r = PlaceTooltip(c.x, c.y, 120, 22, work, 20);
        EXPECT_EQ(r.x, c.expected.x) << c.what;
        EXPECT_EQ(r.y, c.expected.y) << c.what;
        EXPECT_FALSE(r.Contains(c.x, c.y)) << c.what << ": the tip covers the pointer";
    }
}

}  // namespace
}  // namespace marlune
