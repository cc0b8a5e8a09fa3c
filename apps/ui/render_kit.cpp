/*
 * Keeps the drawing state the UI shares in one process-wide RenderKit: scale, palette, locale,
 * font descriptions, cached surfaces and the current cairo targets. EnsureRenderKit fills it on
 * first use, reading the dpi, then the theme, then building the fonts. That order matters because
 * font sizes are computed in pixels from the dpi and text scale held in the kit. Settings come
 * from the user's registry store, with defaults when a value is missing or unreadable.
 * ScopedRenderTarget swaps the target for the length of a scope, and ReleaseRenderKit drops the
 * resources so that a later EnsureRenderKit builds them again.
 */
#include "apps/ui/render_kit.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/registry/registry_store.h"
#include "platform/window/window_system.h"

namespace marlune {

namespace {

constexpr int kMinTextScale = 100;
constexpr int kMaxTextScale = 225;
// 96 dpi at 100 %: one design unit is one pixel.
constexpr int kUnitScale = 9600;
// From this dpi on, text is laid out without hinting (symmetric rendering).
constexpr int kSymmetricTextDpi = 144;

constexpr const char kAccessibilityKey[] = "Software\\Microsoft\\Accessibility";
constexpr const char kPersonalizeKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr const char kHighContrastKey[] = "Control Panel\\Accessibility\\HighContrast";
constexpr uint32_t kHighContrastOn = 0x1;  // the HighContrast Flags bit that means on

// One colour in its three variants; ApplyTheme copies one of them into the kit.
struct PaletteEntry {
    ColorRef light;
    ColorRef dark;
    ColorRef highContrast;
};

// The system colours of the "High Contrast Black" scheme stand for the
// window, text and highlight colours high contrast uses.
constexpr ColorRef kSysWindow = Rgb(0x00, 0x00, 0x00);
constexpr ColorRef kSysWindowText = Rgb(0xFF, 0xFF, 0xFF);
constexpr ColorRef kSysHighlight = Rgb(0x1A, 0xEB, 0xFF);
constexpr ColorRef kSysHighlightText = Rgb(0x00, 0x00, 0x00);

// Rows are looked up by PaletteColor value, so their order must follow that enumeration. A row
// missing at the end would still compile and leave zeroed colours.
constexpr PaletteEntry kPalette[kPaletteSize] = {
    {Rgb(0xFA, 0xFA, 0xFC), Rgb(0x1C, 0x1C, 0x1E), kSysWindow},         // Background
    {Rgb(0xFF, 0xFF, 0xFF), Rgb(0x26, 0x26, 0x29), kSysWindow},         // Surface
    {Rgb(0x18, 0x1B, 0x21), Rgb(0xF2, 0xF2, 0xF5), kSysWindowText},     // Text
    {Rgb(0x70, 0x76, 0x81), Rgb(0x9A, 0x9A, 0xA2), kSysWindowText},     // TextSecondary
    {Rgb(0xE8, 0xEA, 0xEE), Rgb(0x38, 0x38, 0x3C), kSysWindowText},     // Border
    {Rgb(0xEE, 0xF0, 0xF4), Rgb(0x32, 0x32, 0x36), kSysWindowText},     // Divider
    {Rgb(0x34, 0x7C, 0xF3), Rgb(0x42, 0x8A, 0xFF), kSysHighlight},      // Accent
    {Rgb(0xFF, 0xFF, 0xFF), Rgb(0xFF, 0xFF, 0xFF), kSysHighlightText},  // AccentText
    {Rgb(0xEC, 0xF3, 0xFF), Rgb(0x26, 0x32, 0x46), kSysWindow},         // AccentSoft
    {Rgb(0x34, 0xC7, 0x59), Rgb(0x44, 0xD6, 0x6A), kSysWindowText},     // Success
    {Rgb(0xEA, 0xF7, 0xED), Rgb(0x1E, 0x30, 0x24), kSysWindow},         // SuccessSoft
    {Rgb(0x34, 0x3E, 0x48), Rgb(0xB4, 0xE2, 0xC0), kSysWindowText},     // SuccessText
    {Rgb(0xF5, 0xF6, 0xF9), Rgb(0x32, 0x32, 0x37), kSysWindow},         // Hover
    {Rgb(0xD6, 0x76, 0x18), Rgb(0xF5, 0xA6, 0x3E), kSysWindowText},     // Warning
};

struct FormatSpec {
    float size;
    PangoWeight weight;
    bool monospace;
};
// Indexed by text format, which counts from 1; entry 0 is a placeholder that InitRenderKit skips.
constexpr FormatSpec kFormats[kTextFormatCount + 1] = {
    {0, PANGO_WEIGHT_NORMAL, false},     {13, PANGO_WEIGHT_NORMAL, false},
    {13, PANGO_WEIGHT_MEDIUM, false},    {13, PANGO_WEIGHT_SEMIBOLD, false},
    {12.2f, PANGO_WEIGHT_NORMAL, false}, {15, PANGO_WEIGHT_SEMIBOLD, false},
    {11.5f, PANGO_WEIGHT_NORMAL, true},  {34, PANGO_WEIGHT_SEMIBOLD, false},
};

// Lists the installed fonts with an empty pattern, which matches them all, and compares names
// without regard to case. Listing avoids fontconfig's matching, which would answer an unknown
// family with a substitute.
bool FontconfigHasFamily(const char* family) {
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
    bool found = false;
    for (int i = 0; fonts && i < fonts->nfont && !found; ++i) {
        FcChar8* name = nullptr;
        // A font can carry several family names, for instance localised ones, so each index is
        // tried until fontconfig reports no match. The returned name belongs to the pattern and
        // must not be freed.
        for (int n = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, n, &name) == FcResultMatch;
             ++n) {
            if (strcasecmp(reinterpret_cast<const char*>(name), family) == 0) {
                found = true;
                break;
            }
        }
    }
    if (fonts) {
        FcFontSetDestroy(fonts);
    }
    if (objects) {
        FcObjectSetDestroy(objects);
    }
    if (pattern) {
        FcPatternDestroy(pattern);
    }
    return found;
}

// Earlier names win. The fallback is returned without a lookup, so it should be a generic name
// that fontconfig resolves.
std::string FirstFamily(std::initializer_list<const char*> families, const char* fallback) {
    for (const char* family : families) {
        if (FontconfigHasFamily(family)) {
            return family;
        }
    }
    return fallback;
}

// Reads a number stored either as a DWORD or as decimal text. The text must be numeric to its end:
// "126" gives 126, while "12px" gives no value, just as a missing entry does.
std::optional<uint32_t> UserDword(std::string_view key, std::string_view name) {
    const platform::RegistryStore store = platform::RegistryStore::ForUser(nullptr);
    uint32_t value = 0;
    if (store.GetDword(key, name, value) == platform::kRegistryOk) {
        return value;
    }
    std::string text;
    if (store.GetString(key, name, text) == platform::kRegistryOk && !text.empty()) {
        char* end = nullptr;
        const unsigned long parsed = std::strtoul(text.c_str(), &end, 10);
        if (*end == '\0') {
            return static_cast<uint32_t>(parsed);
        }
    }
    return std::nullopt;
}

// The user's default locale from the environment, as a BCP 47 name.
std::string EnvironmentLocale() {
    // The first variable that is set and not empty decides, in the order POSIX gives them. If it
    // names the C locale the result is empty, and later variables aren't consulted.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) {
            continue;
        }
        std::string name(value);
        // Cuts the encoding and modifier: "de_AT.UTF-8@euro" becomes "de_AT", and "de-AT" after
        // the replacement below. With neither mark present, both searches give npos and the whole
        // name stays.
        name = name.substr(0, std::min(name.find('.'), name.find('@')));
        if (name == "C" || name == "POSIX" || name.empty()) {
            return {};
        }
        std::replace(name.begin(), name.end(), '_', '-');
        return name;
    }
    return {};
}

}  // namespace

RenderKit::RenderKit() = default;

RenderKit::~RenderKit() {
    ReleaseShadows();
    ReleaseFormats();
    for (cairo_surface_t*& logo : logos) {
        if (logo) {
            cairo_surface_destroy(logo);
            logo = nullptr;
        }
    }
}

// Drops the kit's reference to each shadow. Clearing the pointers lets this run again, as it does
// when ReleaseRenderKit is followed by the destructor.
void RenderKit::ReleaseShadows() {
    for (cairo_surface_t*& shadow : shadows) {
        if (shadow) {
            cairo_surface_destroy(shadow);
            shadow = nullptr;
        }
    }
}

void RenderKit::ReleaseFormats() {
    for (PangoFontDescription*& format : formats) {
        if (format) {
            pango_font_description_free(format);
            format = nullptr;
        }
    }
}

RenderKit& Kit() {
    // Built on the first call and destroyed at program exit, where the destructor drops what is
    // still held.
    static RenderKit kit;
    return kit;
}

// Converts design units to pixels. At 100 % text scale and 144 dpi, 1 becomes (14400 + 4800) /
// 9600 = 2, and -1 becomes -2. The product is formed in 64 bits because large inputs would
// overflow an int.
int Scale(int n) {
    const RenderKit& kit = Kit();
    const long long product = static_cast<long long>(n) * kit.textScale * kit.dpi;
    // MulDiv: rounded to the nearest, halves away from zero.
    const long long half = kUnitScale / 2;
    return static_cast<int>(product >= 0 ? (product + half) / kUnitScale
                                         : -((-product + half) / kUnitScale));
}

// The unrounded counterpart of Scale, for sizes that keep their fraction: 12.2 at 100 % and 144
// dpi gives about 18.3.
float ScaleF(float x) {
    const RenderKit& kit = Kit();
    return static_cast<float>(kit.textScale) * static_cast<float>(kit.dpi) * x / kUnitScale;
}

// Gives the colour of the theme ApplyTheme last stored; the three functions after it read the
// table directly, whatever theme is active.
ColorRef Palette(PaletteColor color) {
    return Kit().palette[color];
}
ColorRef LightColor(PaletteColor color) {
    return kPalette[color].light;
}
ColorRef DarkColor(PaletteColor color) {
    return kPalette[color].dark;
}
ColorRef HighContrastColor(PaletteColor color) {
    return kPalette[color].highContrast;
}

int ReadTextScale() {
    const std::optional<uint32_t> value = UserDword(kAccessibilityKey, "TextScaleFactor");
    if (!value) {
        return kMinTextScale;
    }
    // Values outside the range are pulled to its ends, so 300 becomes 225 and 50 becomes 100.
    return static_cast<int>(std::clamp<uint32_t>(*value, kMinTextScale, kMaxTextScale));
}

const std::string& UiFontFamily() {
    // Looked up once per process, since listing fonts is slow; a font installed later is not
    // noticed until a restart.
    static const std::string family =
        FirstFamily({"Inter", "Segoe UI Variable Text", "Segoe UI Variable", "Segoe UI"}, "sans");
    return family;
}

const std::string& MonospaceFontFamily() {
    static const std::string family = FirstFamily({"Cascadia Mono", "Consolas"}, "monospace");
    return family;
}

// Matches the whole code, case included: "de" gives "de-DE", but "de-DE" itself gives no value and
// leaves InitRenderKit to use the environment.
std::optional<std::string> DWriteLocaleFor(std::string_view code) {
    static constexpr std::pair<std::string_view, std::string_view> kLocales[] = {
        {"zh-Hans", "zh-CN"}, {"zh-Hant", "zh-TW"}, {"ja", "ja-JP"}, {"ko", "ko-KR"},
        {"de", "de-DE"},      {"fr", "fr-FR"},      {"es", "es-ES"}, {"pt", "pt-BR"},
        {"it", "it-IT"},      {"en", "en-US"},
    };
    for (const auto& [from, to] : kLocales) {
        if (from == code) {
            return std::string(to);
        }
    }
    return std::nullopt;
}

int FormatPixelSize(float designSize) {
    return static_cast<int>(std::lround(ScaleF(designSize)));
}

// Rebuilds the text scale, locale and font descriptions. The kit's dpi must be set beforehand, and
// a later change of dpi or text scale needs another call, because the descriptions hold fixed
// pixel sizes.
void InitRenderKit(std::string_view languageCode) {
    RenderKit& kit = Kit();
    kit.textScale = ReadTextScale();
    std::optional<std::string> locale = DWriteLocaleFor(languageCode);
    if (!locale) {
        const std::string user = EnvironmentLocale();
        // A bound of 85 characters, as the locale name buffer has.
        locale = user.empty() ? std::string("en-US") : user.substr(0, 84);
    }
    kit.locale = *locale;
    // Frees the old descriptions before their slots are overwritten, so a repeated call doesn't
    // leak them.
    kit.ReleaseFormats();
    for (int format = 1; format <= kTextFormatCount; ++format) {
        const FormatSpec& spec = kFormats[format];
        PangoFontDescription* description = pango_font_description_new();
        pango_font_description_set_family(
            description, (spec.monospace ? MonospaceFontFamily() : UiFontFamily()).c_str());
        pango_font_description_set_weight(description, spec.weight);
        pango_font_description_set_style(description, PANGO_STYLE_NORMAL);
        pango_font_description_set_stretch(description, PANGO_STRETCH_NORMAL);
        // An absolute size is in device units times PANGO_SCALE, which keeps Pango from applying a
        // dpi of its own on top of the kit's scale.
        pango_font_description_set_absolute_size(description,
                                                 FormatPixelSize(spec.size) * PANGO_SCALE);
        kit.formats[format] = description;
    }
}

void ApplyTheme() {
    RenderKit& kit = Kit();
    const std::optional<uint32_t> flags = UserDword(kHighContrastKey, "Flags");
    // Only the lowest bit counts: Flags of 126 leaves high contrast off, 127 turns it on.
    kit.highContrast = flags && (*flags & kHighContrastOn);
    const uint32_t light = UserDword(kPersonalizeKey, "AppsUseLightTheme").value_or(1);
    // High contrast takes precedence over the light or dark choice, so dark and highContrast are
    // never both set here.
    kit.dark = light == 0 && !kit.highContrast;
    for (int i = 0; i < kPaletteSize; ++i) {
        kit.palette[i] = kit.highContrast ? kPalette[i].highContrast
                         : light != 0     ? kPalette[i].light
                                          : kPalette[i].dark;
    }
}

// Unlike the destructor, this leaves the kit ready for reuse; dpi, text scale, locale and palette
// keep their values.
void ReleaseRenderKit() {
    RenderKit& kit = Kit();
    kit.ReleaseShadows();
    kit.ReleaseFormats();
    for (cairo_surface_t*& logo : kit.logos) {
        if (logo) {
            cairo_surface_destroy(logo);
            logo = nullptr;
        }
    }
    // The targets are only forgotten, not destroyed, as the kit takes no reference to them.
    kit.windowTarget = nullptr;
    kit.dcTarget = nullptr;
    kit.shadowKey.reset();
}

void EnsureRenderKit(platform::WindowSystem& system) {
    RenderKit& kit = Kit();
    // The body format serves as the mark of a filled kit. ReleaseFormats clears it, so the next
    // call starts over; while it is set, changes of dpi or theme aren't picked up here.
    if (kit.formats[kFormatBody]) {
        return;
    }
    kit.dpi = system.Dpi();
    ApplyTheme();
    InitRenderKit("");
}

cairo_t* CurrentRenderTarget() {
    const RenderKit& kit = Kit();
    return kit.paintingPanel ? kit.windowTarget : kit.dcTarget;
}

// Saves both targets and the flag before changing anything, so scopes can nest and a panel can be
// painted in the middle of other drawing. No reference is taken, so target must outlive the scope.
ScopedRenderTarget::ScopedRenderTarget(cairo_t* target, bool panel)
    : savedWindow_(Kit().windowTarget),
      savedDc_(Kit().dcTarget),
      savedPainting_(Kit().paintingPanel) {
    RenderKit& kit = Kit();
    if (panel) {
        kit.windowTarget = target;
    } else {
        kit.dcTarget = target;
    }
    kit.paintingPanel = panel;
}

// Puts back all three values, even the target this scope didn't replace. Nested scopes must
// therefore end in reverse order, as local variables do.
ScopedRenderTarget::~ScopedRenderTarget() {
    RenderKit& kit = Kit();
    kit.windowTarget = savedWindow_;
    kit.dcTarget = savedDc_;
    kit.paintingPanel = savedPainting_;
}

void ApplyTextRenderingParams(PangoContext* context) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    // Hinted shapes and whole-pixel advances keep small text crisp at low dpi; from 144 dpi on
    // both are turned off, so glyph spacing scales evenly.
    const bool symmetric = Kit().dpi >= kSymmetricTextDpi;
    cairo_font_options_set_hint_style(options,
                                      symmetric ? CAIRO_HINT_STYLE_NONE : CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options,
                                        symmetric ? CAIRO_HINT_METRICS_OFF : CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(context, options);
    // Pango keeps its own copy of the options, so this one can be freed at once.
    cairo_font_options_destroy(options);
    // The language steers font choice and shaping, for example between Chinese and Japanese forms
    // of the same character. It comes from the kit, so InitRenderKit has to run first.
    pango_context_set_language(context, pango_language_from_string(Kit().locale.c_str()));
}

}  // namespace marlune
