#include "apps/panel/password_dialog.h"

#include <cairo.h>

#include <algorithm>
#include <array>

#include "apps/panel/access_password.h"
#include "apps/ui/back_buffer.h"
#include "apps/ui/dialog.h"
#include "apps/ui/draw_primitives.h"
#include "core/system/ui_text.h"

namespace marlune {

namespace {

using platform::WindowId;

constexpr char kPasswordDialogClass[] = "Marlune.PasswordDialog";
// The dialog's layout is given in dialog units of a 9-point UI font: 4
// horizontal and 8 vertical units to the font's average character of 7 x
// 13 pixels at 96 dpi.
constexpr int kDluX = 7, kDluXDiv = 4, kDluY = 13, kDluYDiv = 8;
constexpr int kDialogWidthDlu = 260, kDialogHeightDlu = 124;
// The entries show a bullet for each character.
constexpr char kBullet[] = "\xE2\x80\xA2";

enum Control { kIntro, kLabel1, kEdit1, kLabel2, kEdit2, kRemove, kSave, kCancel, kControls };

struct Dlu {
    int x, y, w, h;
};
constexpr std::array<Dlu, kControls> kPlaces = {{
    {10, 8, 240, 34},
    {10, 50, 86, 10},
    {100, 48, 150, 14},
    {10, 70, 86, 10},
    {100, 68, 150, 14},
    {10, 100, 76, 16},
    {130, 100, 58, 16},
    {192, 100, 58, 16},
}};

int PxX(int dlu) {
    return Scale(dlu * kDluX / kDluXDiv);
}
int PxY(int dlu) {
    return Scale(dlu * kDluY / kDluYDiv);
}

platform::Rect Place(int control) {
    const Dlu& d = kPlaces[control];
    return {PxX(d.x), PxY(d.y), PxX(d.w), PxY(d.h)};
}

size_t Utf16Units(char32_t c) {
    return c > 0xFFFF ? 2 : 1;
}

void Append(std::u16string& text, char32_t c) {
    if (c > 0xFFFF) {
        c -= 0x10000;
        text.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        text.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        text.push_back(static_cast<char16_t>(c));
    }
}

void EraseLast(std::u16string& text) {
    if (text.empty())
        return;
    const bool pair = text.size() >= 2 && text.back() >= 0xDC00 && text.back() <= 0xDFFF;
    text.back() = u'\0';
    text.pop_back();
    if (pair) {
        text.back() = u'\0';
        text.pop_back();
    }
}

class PasswordDialog {
  public:
    PasswordDialog(platform::WindowSystem& ws, WindowId owner, bool passwordSet,
                   std::string language)
        : ws_(ws), owner_(owner), removeEnabled_(passwordSet), language_(std::move(language)) {}
    ~PasswordDialog() {
        WipeText(entries_[0]);
        WipeText(entries_[1]);
    }

    PasswordDialogResult Run() {
        const platform::Rect ownerRect = ws_.WindowRect(owner_);
        const int w = PxX(kDialogWidthDlu), h = PxY(kDialogHeightDlu);
        platform::WindowStyle style;
        style.className = kPasswordDialogClass;
        style.title = Text(kTextAccessPassword);
        style.rect = {ownerRect.x + (ownerRect.width - w) / 2,
                      ownerRect.y + (ownerRect.height - h) / 2, w, h};
        style.owner = owner_;
        style.kind = platform::WindowKind::kDialog;
        window_ =
            ws_.CreateWindow(style, [this](WindowId wnd, uint32_t m, uintptr_t wp, intptr_t lp) {
                return Procedure(wnd, m, wp, lp);
            });
        if (!window_)
            return {kIdCancel, {}};
        ws_.SetForeground(window_);
        ws_.RunModalLoop(window_, [this] { return done_; });
        if (ws_.IsWindow(window_))
            ws_.DestroyWindow(window_);
        return std::move(result_);
    }

  private:
    std::string Text(int id) const { return LocalizedText(language_, id); }

    intptr_t Procedure(WindowId w, uint32_t m, uintptr_t wp, intptr_t lp) {
        switch (m) {
            case platform::kWmPaint:
                Paint();
                return 0;
            case platform::kWmChar:
                Type(static_cast<char32_t>(wp));
                return 0;
            case platform::kWmKeyDown:
                Key(static_cast<uint32_t>(wp), lp);
                return 0;
            case platform::kWmLButtonDown:
                Click(platform::PointParamX(lp), platform::PointParamY(lp));
                return 0;
            case platform::kWmClose:
                Finish(kIdCancel);
                return 0;
            default:
                return ws_.DefaultProc(w, m, wp, lp);
        }
    }

    bool Focusable(int control) const {
        return control == kEdit1 || control == kEdit2 || control == kSave || control == kCancel ||
               (control == kRemove && removeEnabled_);
    }

    void Type(char32_t c) {
        if (focus_ != kEdit1 && focus_ != kEdit2)
            return;
        std::u16string& text = entries_[focus_ == kEdit1 ? 0 : 1];
        if (c < 0x20)
            return;
        if (selectedAll_) {
            WipeText(text);
            selectedAll_ = false;
        }
        if (text.size() + Utf16Units(c) > kPasswordEditLimit)
            return;
        Append(text, c);
        ws_.Invalidate(window_);
    }

    void Key(uint32_t vk, intptr_t modifiers) {
        const bool control = (modifiers & platform::kKeyControl) != 0;
        if (vk == platform::kVkTab) {
            const int step = (modifiers & platform::kKeyShift) ? -1 : 1;
            int next = focus_;
            do {
                next = (next + step + kControls) % kControls;
            } while (!Focusable(next));
            focus_ = next;
            selectedAll_ = false;
        } else if (vk == platform::kVkReturn) {
            Activate(focus_ == kRemove || focus_ == kCancel ? focus_ : kSave);
        } else if (vk == platform::kVkEscape) {
            Finish(kIdCancel);
        } else if (vk == platform::kVkSpace && !(focus_ == kEdit1 || focus_ == kEdit2)) {
            Activate(focus_);
        } else if (vk == platform::kVkBack && (focus_ == kEdit1 || focus_ == kEdit2)) {
            std::u16string& text = entries_[focus_ == kEdit1 ? 0 : 1];
            if (selectedAll_)
                WipeText(text);
            else
                EraseLast(text);
            selectedAll_ = false;
        } else if (vk == 'A' && control && (focus_ == kEdit1 || focus_ == kEdit2)) {
            selectedAll_ = true;
        }
        if (ws_.IsWindow(window_))
            ws_.Invalidate(window_);
    }

    void Click(int x, int y) {
        for (int c = kEdit1; c < kControls; ++c) {
            if (Focusable(c) && Place(c).Contains(x, y)) {
                focus_ = c;
                selectedAll_ = false;
                ws_.Invalidate(window_);
                if (c == kRemove || c == kSave || c == kCancel)
                    Activate(c);
                return;
            }
        }
    }

    void Activate(int control) {
        if (control == kCancel) {
            Finish(kIdCancel);
        } else if (control == kSave) {
            Save();
        } else if (control == kRemove && removeEnabled_) {
            if (ShowMessageBox(window_, Text(kTextRemovePasswordQuestion),
                               Text(kTextAccessPassword),
                               kMbOkCancel | kMbIconQuestion | kMbDefButton2) == kIdOk)
                Finish(kPasswordRemove);
        }
    }

    void Save() {
        std::string password;
        const int problem = CheckAccessPassword(entries_[0], entries_[1], &password);
        if (problem) {
            ShowMessageBox(window_, Text(problem), Text(kTextAccessPassword), kMbIconWarning);
            return;
        }
        result_.password = std::move(password);
        Finish(kIdOk);
    }

    void Finish(int action) {
        result_.action = action;
        done_ = true;
    }

    void DrawEntry(int control) {
        const platform::Rect r = Place(control);
        const bool focused = focus_ == control;
        FillRoundedRect(r.x, r.y, r.width, r.height, ScaleF(3), Palette(kBackground),
                        Palette(focused ? kAccent : kBorder), 1, 1);
        const std::u16string& text = entries_[control == kEdit1 ? 0 : 1];
        std::string bullets;
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] < 0xDC00 || text[i] > 0xDFFF)
                bullets += kBullet;
        const float pad = ScaleF(4);
        const float width = MeasureText(bullets, kFormatBody);
        cairo_t* cr = CurrentRenderTarget();
        if (focused && selectedAll_ && width > 0) {
            SetColor(cr, Palette(kAccentSoft));
            cairo_rectangle(cr, r.x + pad, r.y + 2, width, r.height - 4);
            cairo_fill(cr);
        }
        DrawTextLine(bullets, kFormatBody, r.x + pad, r.y, r.width - 2 * pad, r.height,
                     Palette(kText), TextAlign::kLeading);
        if (focused) {
            const float caret = std::min(r.x + pad + width + 1, r.x + r.width - pad);
            SetColor(cr, Palette(kText));
            cairo_set_line_width(cr, 1);
            cairo_move_to(cr, caret + 0.5, r.y + ScaleF(3));
            cairo_line_to(cr, caret + 0.5, r.y + r.height - ScaleF(3));
            cairo_stroke(cr);
        }
    }

    void DrawButton(int control, int textId, bool primary) {
        const platform::Rect r = Place(control);
        const bool enabled = Focusable(control);
        const bool focused = focus_ == control;
        if (primary && enabled)
            FillRoundedRect(r.x, r.y, r.width, r.height, ScaleF(6), Palette(kAccent),
                            Palette(focused ? kText : kAccent), 1, 1);
        else
            FillRoundedRect(r.x, r.y, r.width, r.height, ScaleF(6), Palette(kBackground),
                            Palette(focused ? kAccent : kBorder), 1, 1);
        const ColorRef color = !enabled  ? Palette(kTextSecondary)
                               : primary ? Palette(kAccentText)
                                         : Palette(kText);
        DrawTextLine(Text(textId), kFormatBody, r.x, r.y, r.width, r.height, color,
                     TextAlign::kCenter);
    }

    void Paint() {
        const platform::Rect client = ws_.ClientRect(window_);
        BackBuffer back(std::max(1, client.width), std::max(1, client.height));
        ScopedRenderTarget target(back.context(), false);
        back.Clear(Palette(kSurface));
        const platform::Rect intro = Place(kIntro);
        DrawWrappedText(Text(kTextAccessPasswordNotice), kFormatBody, intro.x, intro.y, intro.width,
                        intro.height, Palette(kText), ScaleF(15));
        for (auto [control, id] :
             {std::pair{kLabel1, kTextNewPassword}, std::pair{kLabel2, kTextRepeatPassword}}) {
            const platform::Rect r = Place(control);
            DrawTextLine(Text(id), kFormatBody, r.x, r.y, r.width, r.height, Palette(kText),
                         TextAlign::kLeading);
        }
        DrawEntry(kEdit1);
        DrawEntry(kEdit2);
        DrawButton(kRemove, kTextRemovePassword, false);
        DrawButton(kSave, kTextSave, true);
        DrawButton(kCancel, kTextPasswordCancel, false);
        back.PresentTo(ws_, window_);
    }

    platform::WindowSystem& ws_;
    WindowId owner_;
    WindowId window_ = 0;
    bool removeEnabled_;
    std::string language_;
    std::array<std::u16string, 2> entries_;
    int focus_ = kEdit1;
    bool selectedAll_ = false;
    bool done_ = false;
    PasswordDialogResult result_;
};

}  // namespace

PasswordDialogResult RunAccessPasswordDialog(platform::WindowSystem& ws, WindowId owner,
                                             bool passwordSet, const std::string& language) {
    PasswordDialog dialog(ws, owner, passwordSet, language);
    return dialog.Run();
}

}  // namespace marlune
