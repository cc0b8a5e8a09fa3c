#pragma once
// The front-ends' drawing layer: one render kit per process with the
// scaling rule (design units to pixels, with the text-size setting), the
// light, dark and high-contrast palette, the UI font and its seven text
// formats, and the cached shadow pictures. Drawing goes to the current
// target, a Cairo context over an image surface (the window's back buffer).
// UI thread only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoContext PangoContext;

namespace marlune {

namespace platform {
class WindowSystem;
}

// A colour as the design writes it: 0x00BBGGRR.
using ColorRef = uint32_t;
inline constexpr ColorRef Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<ColorRef>(r) | static_cast<ColorRef>(g) << 8 |
           static_cast<ColorRef>(b) << 16;
}

enum PaletteColor : int {
    kBackground,
    kSurface,
    kText,
    kTextSecondary,
    kBorder,
    kDivider,
    kAccent,
    kAccentText,
    kAccentSoft,
    kSuccess,
    kSuccessSoft,
    kSuccessText,
    kHover,
    kWarning,
    kPaletteSize,
};

enum TextFormat : int {
    kFormatBody = 1,
    kFormatBodyMedium = 2,
    kFormatBodySemibold = 3,
    kFormatSmall = 4,
    kFormatTitle = 5,
    kFormatMonospace = 6,
    kFormatDisplay = 7,
};
inline constexpr int kTextFormatCount = 7;

enum ShadowKind : int { kCardShadow, kAccentGlow, kSuccessGlow, kShadowCount };

// Owns its Cairo and Pango objects; the kit is the one of Kit().
struct RenderKit {
    RenderKit();
    ~RenderKit();
    RenderKit(const RenderKit&) = delete;
    RenderKit& operator=(const RenderKit&) = delete;

    cairo_t* windowTarget = nullptr;  // the panel's back buffer while it paints
    cairo_t* dcTarget = nullptr;      // any other window's back buffer
    bool paintingPanel = false;
    std::array<PangoFontDescription*, kTextFormatCount + 1> formats{};  // [1..7]
    std::array<cairo_surface_t*, kShadowCount> shadows{};
    std::array<cairo_surface_t*, 2> logos{};
    bool highContrast = false;
    bool dark = false;
    int textScale = 100;
    int dpi = 96;
    std::array<ColorRef, kPaletteSize> palette{};
    std::optional<std::pair<int, bool>> shadowKey;  // textScale x dpi, dark
    std::string locale = "en-US";

    void ReleaseShadows();
    void ReleaseFormats();
};

RenderKit& Kit();

int Scale(int n);
float ScaleF(float x);
ColorRef Palette(PaletteColor color);

// The design's light and dark values, and the system colours high contrast
// uses instead.
ColorRef LightColor(PaletteColor color);
ColorRef DarkColor(PaletteColor color);
ColorRef HighContrastColor(PaletteColor color);

// TextScaleFactor of the user's accessibility settings, 100..225.
int ReadTextScale();
// The first of Inter and the design's families that fontconfig has, else
// fontconfig's "sans"; found once per process.
const std::string& UiFontFamily();
// The monospace format's family: the design's, else fontconfig's "monospace".
const std::string& MonospaceFontFamily();
// "zh-Hans" gives "zh-CN", ... "en" gives "en-US"; nothing for another code.
std::optional<std::string> DWriteLocaleFor(std::string_view code);
// The pixel size of a format's design size, rounded half away from zero.
int FormatPixelSize(float designSize);

// Text options for the current dpi, the locale, the text scale, the font
// and the seven formats, made again.
void InitRenderKit(std::string_view languageCode);
// High contrast and the light or dark choice from the user's settings, and
// the palette that follows from them.
void ApplyTheme();
void ReleaseRenderKit();
// The theme and text formats at the display's dpi, for a window drawn in a
// process where no panel set the kit up; nothing when formats exist.
void EnsureRenderKit(platform::WindowSystem& system);

// Text options for the kit's dpi and locale on a layout's context:
// greyscale antialiasing (the back buffer may be scaled or composited, so
// no subpixel colours), hinted below 144 dpi and unhinted (symmetric) from
// there on.
void ApplyTextRenderingParams(PangoContext* context);

// The target the primitives draw on: windowTarget while the panel paints,
// else dcTarget.
cairo_t* CurrentRenderTarget();

// Sets a target for the life of the object (a paint).
class ScopedRenderTarget {
  public:
    ScopedRenderTarget(cairo_t* target, bool panel);
    ~ScopedRenderTarget();
    ScopedRenderTarget(const ScopedRenderTarget&) = delete;
    ScopedRenderTarget& operator=(const ScopedRenderTarget&) = delete;

  private:
    cairo_t* savedWindow_;
    cairo_t* savedDc_;
    bool savedPainting_;
};

}  // namespace marlune
