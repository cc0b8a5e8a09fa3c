#pragma once
// The setup window's drawing: its six text formats and every pixel of a
// page and its controls, on the kit's current target.

#include <string_view>
#include <vector>

#include "apps/setup/setup_window.h"
#include "apps/setup/setup_window_layout.h"

namespace marlune {

// The kit with the setup window's text formats (title, subtitle, label,
// strong, link, path) for the language, at the kit's dpi.
void InitSetupRenderKit(std::string_view language);

struct SetupPaintState {
    const SetupWindowState& state;
    bool uninstall = false;
    const std::vector<SetupControl>& controls;
    int hovered = 0;
    int pressed = 0;
    int focused = 0;
};

void PaintSetupWindow(const SetupPaintState& paint, int width, int height);

}  // namespace marlune
