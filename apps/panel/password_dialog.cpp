#include "apps/panel/password_dialog.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "apps/panel/access_password.h"
#include "apps/panel/masked_entry.h"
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
// The entries show a bullet for each character, inset this far.
constexpr char kBullet[] = "\xE2\x80\xA2";
constexpr float kEntryPaddingDip = 4;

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

class PasswordDialog {
  public:
    PasswordDialog(platform::WindowSystem& ws, WindowId owner, bool passwordSet,
                   std::string language)
        : ws_(ws), owner_(owner), removeEnabled_(passwordSet), language_(std::move(language)) {}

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

    bool IsEntry(int control) const { return control == kEdit1 || control == kEdit2; }
    MaskedEntry& EntryOf(int control) { return entries_[control == kEdit1 ? 0 : 1]; }

    void Type(char32_t c) {
        if (IsEntry(focus_) && EntryOf(focus_).Insert(c))
            ws_.Invalidate(window_);
    }

    void Key(uint32_t vk, intptr_t modifiers) {
        const bool shift = (modifiers & platform::kKeyShift) != 0;
        if (vk == platform::kVkTab) {
            int next = focus_;
            do {
                next = (next + (shift ? -1 : 1) + kControls) % kControls;
            } while (!Focusable(next));
            focus_ = next;
            // As a dialog does, an entry reached with Tab has its text selected.
            if (IsEntry(focus_))
                EntryOf(focus_).SelectAll();
        } else if (vk == platform::kVkReturn) {
            Activate(focus_ == kRemove || focus_ == kCancel ? focus_ : kSave);
        } else if (vk == platform::kVkEscape) {
            Finish(kIdCancel);
        } else if (vk == platform::kVkSpace && !IsEntry(focus_)) {
            Activate(focus_);
        } else if (IsEntry(focus_)) {
            EditKey(EntryOf(focus_), vk, shift, (modifiers & platform::kKeyControl) != 0);
        }
        if (ws_.IsWindow(window_))
            ws_.Invalidate(window_);
    }

    static void EditKey(MaskedEntry& entry, uint32_t vk, bool shift, bool control) {
        switch (vk) {
            case platform::kVkLeft:
                entry.MoveLeft(shift);
                break;
            case platform::kVkRight:
                entry.MoveRight(shift);
                break;
            case platform::kVkHome:
                entry.Home(shift);
                break;
            case platform::kVkEnd:
                entry.End(shift);
                break;
            case platform::kVkBack:
                entry.Backspace();
                break;
            case platform::kVkDelete:
                entry.Delete();
                break;
            case 'A':
                if (control)
                    entry.SelectAll();
                break;
            default:
                break;
        }
    }

    void Click(int x, int y) {
        for (int c = kEdit1; c < kControls; ++c) {
            if (Focusable(c) && Place(c).Contains(x, y)) {
                focus_ = c;
                if (IsEntry(c))
                    PlaceCaret(c, x);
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
        const int problem = CheckAccessPassword(entries_[0].text(), entries_[1].text(), &password);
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

    // The caret before the bullet nearest the click.
    void PlaceCaret(int control, int x) {
        MaskedEntry& entry = EntryOf(control);
        const float bullet = MeasureText(kBullet, kFormatBody);
        const float offset = x - Place(control).x - ScaleF(kEntryPaddingDip) + scroll_[control];
        const long index = bullet > 0 ? std::lround(offset / bullet) : 0;
        entry.PlaceCaretAtCharacter(static_cast<size_t>(std::max(0L, index)));
    }

    // Bullets for the characters, scrolled so that the caret stays in view.
    void DrawEntry(int control) {
        const platform::Rect r = Place(control);
        const bool focused = focus_ == control;
        FillRoundedRect(r.x, r.y, r.width, r.height, ScaleF(3), Palette(kBackground),
                        Palette(focused ? kAccent : kBorder), 1, 1);
        const MaskedEntry& entry = EntryOf(control);
        std::string bullets;
        for (size_t i = 0; i < entry.CharacterCount(); ++i)
            bullets += kBullet;
        const float pad = ScaleF(kEntryPaddingDip);
        const float view = std::max(1.0f, r.width - 2 * pad);
        const float bullet = MeasureText(kBullet, kFormatBody);
        auto at = [&](size_t unit) { return bullet * entry.CharactersBefore(unit); };
        float& scroll = scroll_[control];
        const float caret = at(entry.caret());
        if (caret < scroll)
            scroll = caret;
        else if (caret > scroll + view - 1)
            scroll = caret - view + 1;
        cairo_t* cr = CurrentRenderTarget();
        cairo_save(cr);
        cairo_rectangle(cr, r.x + pad, r.y, view, r.height);
        cairo_clip(cr);
        const float left = r.x + pad - scroll;
        if (focused && entry.HasSelection()) {
            SetColor(cr, Palette(kAccentSoft));
            const float from = at(entry.selectionStart());
            cairo_rectangle(cr, left + from, r.y + 2, at(entry.selectionEnd()) - from,
                            r.height - 4);
            cairo_fill(cr);
        }
        DrawTextLine(bullets, kFormatBody, left, r.y, bullet * entry.CharacterCount() + pad,
                     r.height, Palette(kText), TextAlign::kLeading);
        if (focused) {
            SetColor(cr, Palette(kText));
            cairo_set_line_width(cr, 1);
            cairo_move_to(cr, std::floor(left + caret) + 0.5, r.y + ScaleF(3));
            cairo_line_to(cr, std::floor(left + caret) + 0.5, r.y + r.height - ScaleF(3));
            cairo_stroke(cr);
        }
        cairo_restore(cr);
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
    std::array<MaskedEntry, 2> entries_{MaskedEntry(kPasswordEditLimit),
                                        MaskedEntry(kPasswordEditLimit)};
    std::array<float, kControls> scroll_{};  // of each entry's bullets, in pixels
    int focus_ = kEdit1;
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
