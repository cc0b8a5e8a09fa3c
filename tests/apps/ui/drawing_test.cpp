#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/ui/app_icon_bitmap.h"
#include "apps/ui/back_buffer.h"
#include "apps/ui/draw_primitives.h"
#include "apps/ui/render_kit.h"
#include "apps/ui/shadows.h"
#include "host/api/app_icon.h"
#include "platform/folders/known_folders.h"
#include "platform/registry/registry_store.h"
#include "tests/testing/temp_dir.h"

namespace marlune {
namespace {

uint32_t Alpha(uint32_t argb) {
    return argb >> 24;
}

uint32_t Pixel(cairo_surface_t* surface, int x, int y) {
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride)[x];
}

// The kit's user settings in a registry of the test's own.
class DrawingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetKnownFolderRoot(platform::KnownFolder::LocalAppData, dir_ / "local");
        Kit().dpi = 96;
        Kit().textScale = 100;
    }
    void TearDown() override {
        platform::ResetKnownFolderRoots();
        ReleaseRenderKit();
    }
    void SetUserDword(const char* key, const char* name, uint32_t value) {
        ASSERT_EQ(platform::RegistryStore::ForUser(nullptr).SetDword(key, name, value),
                  platform::kRegistryOk);
    }
    testing_support::TempDir dir_;
};

TEST_F(DrawingTest, ShadowBitmapIsSoftSquareAndSymmetric) {
    cairo_surface_t* shadow = MakeShadowBitmap(14, 7, Rgb(0, 0, 0), 0.3f);
    ASSERT_NE(shadow, nullptr);
    const int n = cairo_image_surface_get_width(shadow);
    EXPECT_EQ(n, 68);
    EXPECT_EQ(cairo_image_surface_get_height(shadow), 68);
    EXPECT_EQ(Pixel(shadow, 34, 34), 77u << 24);  // black at 0.3 x 255, rounded
    for (auto [x, y] : {std::pair{0, 0}, {n - 1, 0}, {0, n - 1}, {n - 1, n - 1}}) {
        EXPECT_EQ(Pixel(shadow, x, y), 0u) << x << "," << y;
    }
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            ASSERT_EQ(Pixel(shadow, x, y), Pixel(shadow, n - 1 - x, y)) << x << "," << y;
            ASSERT_EQ(Pixel(shadow, x, y), Pixel(shadow, y, x)) << x << "," << y;
        }
    }
    cairo_surface_destroy(shadow);
    EXPECT_EQ(MakeShadowBitmap(14, 0, Rgb(0, 0, 0), 0.3f), nullptr);
    // A coloured glow keeps its colour, premultiplied.
    cairo_surface_t* glow = MakeShadowBitmap(9, 5, Rgb(0x34, 0x7C, 0xF3), 1.0f);
    const int m = cairo_image_surface_get_width(glow);
    EXPECT_EQ(Pixel(glow, m / 2, m / 2), 0xFF347CF3u);
    cairo_surface_destroy(glow);
}

TEST_F(DrawingTest, ScaleFollowsDpiAndTextSize) {
    struct Case {
        int dpi, textScale, design, pixels;
    } cases[] = {
        {96, 100, 14, 14},  {144, 100, 14, 21},
        {192, 100, 14, 28}, {96, 225, 14, 32},  // 31.5 rounds up
        {120, 125, 7, 11},  {144, 100, -3, -5},
    };
    for (const Case& c : cases) {
        Kit().dpi = c.dpi;
        Kit().textScale = c.textScale;
        EXPECT_EQ(Scale(c.design), c.pixels) << c.dpi << " " << c.textScale << " " << c.design;
    }
    Kit().dpi = 144;
    Kit().textScale = 100;
    EXPECT_FLOAT_EQ(ScaleF(13), 19.5f);
    EXPECT_EQ(FormatPixelSize(13), 20);
    EXPECT_EQ(FormatPixelSize(12.2f), 18);
}

TEST_F(DrawingTest, TextScaleIsClampedAndThemeFollowsTheSettings) {
    EXPECT_EQ(ReadTextScale(), 100);  // absent
    for (auto [stored, used] : {std::pair{300u, 225}, {50u, 100}, {150u, 150}}) {
        SetUserDword("Software\\Microsoft\\Accessibility", "TextScaleFactor", stored);
        EXPECT_EQ(ReadTextScale(), used) << stored;
    }

    ApplyTheme();  // nothing set: light
    EXPECT_FALSE(Kit().dark);
    EXPECT_FALSE(Kit().highContrast);
    EXPECT_EQ(Palette(kBackground), Rgb(0xFA, 0xFA, 0xFC));
    const char* personalize = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    SetUserDword(personalize, "AppsUseLightTheme", 0);
    ApplyTheme();
    EXPECT_TRUE(Kit().dark);
    EXPECT_EQ(Palette(kBackground), Rgb(0x1C, 0x1C, 0x1E));
    EXPECT_EQ(Palette(kAccent), Rgb(0x42, 0x8A, 0xFF));
    SetUserDword("Control Panel\\Accessibility\\HighContrast", "Flags", 0x7E | 1);
    ApplyTheme();
    EXPECT_TRUE(Kit().highContrast);
    EXPECT_FALSE(Kit().dark) << "never dark in high contrast";
    for (int c = 0; c < kPaletteSize; ++c) {
        EXPECT_EQ(Palette(static_cast<PaletteColor>(c)),
                  HighContrastColor(static_cast<PaletteColor>(c)));
    }
    // No shadow is made in high contrast.
    BackBuffer buffer(8, 8);
    ScopedRenderTarget target(buffer.context(), true);
    RebuildShadows();
    EXPECT_EQ(Kit().shadows[kCardShadow], nullptr);
}

TEST_F(DrawingTest, ShadowsAreCachedPerScaleAndPalette) {
    ApplyTheme();
    BackBuffer buffer(8, 8);
    ScopedRenderTarget target(buffer.context(), true);
    RebuildShadows();
    cairo_surface_t* card = Kit().shadows[kCardShadow];
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(card), 2 * 14 + 4 * 7 + 12);
    RebuildShadows();
    EXPECT_EQ(Kit().shadows[kCardShadow], card) << "same key, same picture";
    Kit().dpi = 192;
    RebuildShadows();
    EXPECT_EQ(cairo_image_surface_get_width(Kit().shadows[kCardShadow]), 2 * 28 + 4 * 14 + 12);
    EXPECT_EQ(cairo_image_surface_get_width(Kit().shadows[kAccentGlow]), 2 * 18 + 4 * 10 + 12);
}

TEST_F(DrawingTest, RoundedRectanglesMatchTheirPixels) {
    BackBuffer buffer(12, 12);
    buffer.Clear(Rgb(0, 0, 0));
    ScopedRenderTarget target(buffer.context(), false);
    // Radius 0: the fill everywhere, and the 1-pixel border on the outer ring.
    FillRoundedRect(1, 1, 10, 10, 0, Rgb(0xFF, 0, 0), Rgb(0, 0, 0xFF), 1, 1);
    EXPECT_EQ(Pixel(buffer.surface(), 5, 5), 0xFFFF0000u);
    EXPECT_EQ(Pixel(buffer.surface(), 1, 5), 0xFF0000FFu);
    EXPECT_EQ(Pixel(buffer.surface(), 10, 10), 0xFF0000FFu);
    EXPECT_EQ(Pixel(buffer.surface(), 0, 0), 0xFF000000u);
    EXPECT_EQ(Pixel(buffer.surface(), 11, 5), 0xFF000000u);
    // No border with width or opacity 0; nothing for an empty box.
    FillRoundedRect(1, 1, 10, 10, 0, Rgb(0, 0xFF, 0), Rgb(0, 0, 0xFF), 0, 1);
    EXPECT_EQ(Pixel(buffer.surface(), 1, 5), 0xFF00FF00u);
    FillRoundedRect(1, 1, 0, 10, 0, Rgb(0xFF, 0xFF, 0xFF), 0, 1, 1);
    EXPECT_EQ(Pixel(buffer.surface(), 1, 5), 0xFF00FF00u);
    // A radius cuts the corner pixel.
    FillRoundedRect(1, 1, 10, 10, 4, Rgb(0xFF, 0xFF, 0xFF), 0, 0, 0);
    EXPECT_EQ(Pixel(buffer.surface(), 5, 5), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(buffer.surface(), 1, 1), 0xFF00FF00u);
}

TEST_F(DrawingTest, GradientRunsTopToBottomAndSkipsTheHighlightInHighContrast) {
    BackBuffer buffer(4, 40);
    ScopedRenderTarget target(buffer.context(), false);
    for (bool contrast : {false, true}) {
        Kit().highContrast = contrast;
        buffer.Clear(Rgb(0, 0, 0));
        FillGradientRoundedRect(0, 0, 4, 40, 0, Rgb(0, 0, 0), Rgb(0xFF, 0xFF, 0xFF), 1.0f);
        const uint32_t mid = Pixel(buffer.surface(), 2, 20) & 0xFF;
        EXPECT_NEAR(static_cast<int>(mid), 128, 8) << contrast;
        EXPECT_LT(Pixel(buffer.surface(), 2, 38) & 0xFF, 0xFFu);
        EXPECT_GT(Pixel(buffer.surface(), 2, 38) & 0xFF, 0xF0u);
        // The white highlight shows on the dark top edge unless high contrast is on.
        const uint32_t edge = Pixel(buffer.surface(), 0, 1) & 0xFF;
        if (contrast) {
            EXPECT_LT(edge, 0x10u);
        } else {
            EXPECT_GT(edge, 0xE0u);
        }
    }
    Kit().highContrast = false;
}

TEST_F(DrawingTest, IconBytesArePremultipliedExactly) {
    constexpr int kSize = 24;
    const std::vector<uint8_t> rgba = RenderAppIconRgba(kSize);
    cairo_surface_t* icon = MakeAppIconBitmap(kSize);
    ASSERT_NE(icon, nullptr);
    int partial = 0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const uint8_t* p = &rgba[(y * kSize + x) * 4];
            const uint32_t a = p[3];
            const uint32_t want = a << 24 | ((p[0] * a + 127) / 255) << 16 |
                                  ((p[1] * a + 127) / 255) << 8 | ((p[2] * a + 127) / 255);
            ASSERT_EQ(Pixel(icon, x, y), want) << x << "," << y;
            partial += a > 0 && a < 255;
        }
    }
    EXPECT_GT(partial, 0) << "the fixture should have soft edges";
    cairo_surface_destroy(icon);
    EXPECT_EQ(MakeAppIconBitmap(0), nullptr);
}

TEST_F(DrawingTest, TextIsMeasuredInTheUiFont) {
    EXPECT_EQ(UiFontFamily(), "Inter") << "scripts/setup installs fonts-inter";
    for (const char* code : {"zh-Hans", "pt", "en"}) {
        EXPECT_TRUE(DWriteLocaleFor(code)) << code;
    }
    EXPECT_EQ(*DWriteLocaleFor("pt"), "pt-BR");
    EXPECT_FALSE(DWriteLocaleFor("xx"));
    InitRenderKit("it");
    EXPECT_EQ(Kit().locale, "it-IT");
    EXPECT_EQ(MeasureText("", kFormatBody), 0);
    const float one = MeasureText("Copia link", kFormatBody);
    EXPECT_GT(one, 20);
    EXPECT_GT(MeasureText("Copia link ", kFormatBody), one) << "trailing blanks count";
    EXPECT_GT(MeasureText("Copia link", kFormatDisplay), 2 * one);
    Kit().dpi = 192;
    InitRenderKit("it");
    EXPECT_NEAR(MeasureText("Copia link", kFormatBody), 2 * one, 3);
}

TEST_F(DrawingTest, ShadowBehindANarrowBoxHasNoMiddleColumn) {
    cairo_surface_t* shadow = MakeShadowBitmap(14, 7, Rgb(0, 0, 0), 1.0f);
    BackBuffer buffer(100, 120);
    ScopedRenderTarget target(buffer.context(), true);
    cairo_t* cr = buffer.context();
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // 10 wide, far less than two corners (2 x 32): the inner edges meet at x = 45.
    DrawShadow(shadow, 40, 40, 10, 30, 14, 7, 2);
    const int centreY = 40 + 15 + 2;
    EXPECT_GT(Alpha(Pixel(buffer.surface(), 45, centreY)), 200u);
    EXPECT_EQ(Pixel(buffer.surface(), 23, centreY), 0u) << "nothing left of x - g";
    EXPECT_EQ(Pixel(buffer.surface(), 66, centreY), 0u) << "nothing right of x + w + g";
    for (int k = 1; k < 20; ++k) {
        const int left = static_cast<int>(Alpha(Pixel(buffer.surface(), 45 - k, centreY)));
        const int right = static_cast<int>(Alpha(Pixel(buffer.surface(), 44 + k, centreY)));
        EXPECT_NEAR(left, right, 2) << k;
    }
    Kit().highContrast = true;
    const uint32_t before = Pixel(buffer.surface(), 30, centreY);
    DrawShadow(shadow, 0, 0, 100, 120, 14, 7, 0);
    EXPECT_EQ(Pixel(buffer.surface(), 30, centreY), before) << "no shadow in high contrast";
    Kit().highContrast = false;
    cairo_surface_destroy(shadow);
}

TEST_F(DrawingTest, ProgressRingShowsAnArcEvenAtZero) {
    BackBuffer buffer(60, 60);
    ScopedRenderTarget target(buffer.context(), false);
    buffer.Clear(Rgb(0, 0, 0));
    DrawProgressRing(30, 30, 20, 0, 0, Rgb(0xFF, 0xFF, 0xFF), Rgb(0xFF, 0, 0));
    // 0.04 x 360 = 14.4 degrees clockwise from the top.
    const auto at = [&](double degrees) {
        const double a = (degrees - 90) * 3.14159265358979 / 180;
        return Pixel(buffer.surface(), static_cast<int>(std::lround(30 + 20 * std::cos(a))),
                     static_cast<int>(std::lround(30 + 20 * std::sin(a))));
    };
    EXPECT_GT((at(7) >> 16) & 0xFF, 0xC0u) << "the arc";
    EXPECT_LT(at(7) & 0xFF, 0x40u);
    const uint32_t track = at(90);
    EXPECT_EQ((track >> 16) & 0xFF, track & 0xFF) << "the track is grey, no arc there";
    EXPECT_GT(track & 0xFF, 0x20u);
    EXPECT_LT(track & 0xFF, 0x60u) << "the track at 0.2 opacity in the light palette";
}

// Each icon at 192 dpi in a cell of its own: ink near the centre, none at
// the cell's edge. MARLUNE_SCREENSHOT_DIR keeps the picture for a person.
TEST_F(DrawingTest, IconsStayAroundTheirCentre) {
    Kit().dpi = 192;
    constexpr int kCell = 48;
    BackBuffer buffer(kCell * 6, kCell);
    buffer.Clear(Rgb(0xFF, 0xFF, 0xFF));
    ScopedRenderTarget target(buffer.context(), false);
    const ColorRef ink = Rgb(0x34, 0x7C, 0xF3);
    const float c = kCell / 2.0f;
    DrawLinkIcon(c, c, ink);
    DrawCheckIcon(kCell + c, c, ink);
    DrawRefreshIcon(2 * kCell + c, c, ink);
    DrawUpdateBadge(3 * kCell + c, c, 14, ink, Rgb(0xFF, 0xFF, 0xFF));
    DrawProgressRing(4 * kCell + c, c, 16, 0.6f, 0, ink, ink);
    DrawAppIcon(5 * kCell + 4, 4, kCell - 8, kCell - 8);
    if (const char* keep = std::getenv("MARLUNE_SCREENSHOT_DIR")) {
        cairo_surface_write_to_png(buffer.surface(), (std::string(keep) + "/icons.png").c_str());
    }
    for (int cell = 0; cell < 6; ++cell) {
        int inked = 0;
        for (int y = 0; y < kCell; ++y) {
            for (int x = 0; x < kCell; ++x) {
                const bool white = Pixel(buffer.surface(), cell * kCell + x, y) == 0xFFFFFFFFu;
                inked += !white;
                if (x == 0 || y == 0 || x == kCell - 1 || y == kCell - 1) {
                    ASSERT_TRUE(white) << "cell " << cell << " at " << x << "," << y;
                }
            }
        }
        EXPECT_GT(inked, 60) << "cell " << cell;
    }
}

}  // namespace
}  // namespace marlune
