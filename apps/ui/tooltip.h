#pragma once
// Tooltips of a window's areas ("tools"): a small window of its own that
// shows a tool's text once the pointer has rested on the tool, whether or
// not the owner is active, and goes when the pointer leaves the tool, a
// button is pressed or it has been up a while. The owner relays its
// pointer events; the tooltip keeps its timers on its own window.

#include <cstdint>
#include <map>
#include <string>

#include "platform/window/window_system.h"

namespace marlune {

inline constexpr const char kTooltipClass[] = "Marlune.Tooltip";

// The pointer rests this long before a tip shows (the double-click time,
// the usual initial delay); a tip stays up ten times as long; moving from
// one tool to the next while a tip shows takes a fifth of the first wait.
inline constexpr uint32_t kTooltipInitialMs = 500;
inline constexpr uint32_t kTooltipAutoPopMs = 5000;
inline constexpr uint32_t kTooltipReshowMs = 100;

// Where a tip of this size goes for the pointer at (x, y): below the
// pointer's arrow, or above the pointer where it would leave the bottom
// of the work area, and never past its sides. Off the pointer, so that it
// takes no pointer events from the owner.
platform::Rect PlaceTooltip(int pointerX, int pointerY, int width, int height,
                            const platform::Rect& workArea, int cursorHeight);

class Tooltip {
  public:
    Tooltip(platform::WindowSystem& ws, platform::WindowId owner);
    ~Tooltip();
    Tooltip(const Tooltip&) = delete;
    Tooltip& operator=(const Tooltip&) = delete;

    // A tool's area in the owner's client pixels and its text; an empty
    // area or text takes the tool away.
    void SetTool(int id, const platform::Rect& area, const std::string& text);

    // The owner's pointer, in client pixels.
    void OnMouseMove(int x, int y);
    void OnMouseLeave();
    // A press hides the tip until the pointer moves to another tool.
    void OnButtonDown();

    // The window of the tip on display; 0 while none shows.
    platform::WindowId ShownWindow() const { return shown_ ? window_ : 0; }

  private:
    struct Tool {
        platform::Rect area;
        std::string text;
    };
    intptr_t Procedure(platform::WindowId w, uint32_t m, uintptr_t wp, intptr_t lp);
    int ToolAt(int x, int y) const;
    void Show();
    void Hide();
    void Paint();

    platform::WindowSystem& ws_;
    platform::WindowId owner_;
    platform::WindowId window_ = 0;
    std::map<int, Tool> tools_;
    int current_ = 0;  // the tool under the pointer
    int pointerX_ = 0, pointerY_ = 0;
    bool shown_ = false;
    bool suppressed_ = false;  // pressed on, until another tool
    std::string shownText_;
};

}  // namespace marlune
