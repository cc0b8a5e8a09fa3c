#pragma once
// The front-ends' message box and task dialog, drawn with the drawing
// layer: a caption strip, an icon, a main instruction, the content and a
// row of buttons, run modally on the calling UI thread (the owner's timers
// keep running).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/window_system.h"

namespace marlune {

inline constexpr const char kDialogClass[] = "Marlune.Dialog";

// Results, as the design numbers them.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Message box flags, as the design numbers them.
inline constexpr uint32_t kMbOk = 0x0;
inline constexpr uint32_t kMbOkCancel = 0x1;
inline constexpr uint32_t kMbYesNo = 0x4;
inline constexpr uint32_t kMbIconError = 0x10;
inline constexpr uint32_t kMbIconQuestion = 0x20;
inline constexpr uint32_t kMbIconWarning = 0x30;
inline constexpr uint32_t kMbIconInformation = 0x40;
inline constexpr uint32_t kMbDefButton2 = 0x100;

enum class DialogIcon { kNone, kInformation, kWarning, kError, kQuestion };

struct DialogButton {
    int id = 0;
    std::string text;
};

struct DialogSpec {
    platform::WindowId owner = 0;  // centred on it; else on the pointer's screen
    std::string caption;
    std::string instruction;  // the main instruction, larger; may be empty
    std::string content;
    DialogIcon icon = DialogIcon::kNone;
    std::vector<DialogButton> buttons;  // left to right
    int defaultId = 0;                  // focused at first; 0: the first button
    int cancelId = 0;                   // what Escape and closing give; 0: not cancellable
};

// The chosen button's id; 0 when no window could be made or the dialog has no
// button.
int RunDialog(const DialogSpec& spec);

// A message box: OK, OK and Cancel, or Yes and No, with an icon; the
// result is kIdOk, kIdCancel, kIdYes or kIdNo. A box with OK alone gives
// kIdOk when closed.
int ShowMessageBox(platform::WindowId owner, const std::string& text, const std::string& caption,
                   uint32_t flags);

// The dialog's size for its texts at the kit's scale, within the width.
struct DialogLayout {
    int width = 0;
    int height = 0;
    int contentTop = 0;
    int buttonsTop = 0;
    std::vector<platform::Rect> buttons;
};
DialogLayout LayoutDialog(const DialogSpec& spec, int maxWidth);

}  // namespace marlune
