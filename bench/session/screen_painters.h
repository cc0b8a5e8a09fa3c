#pragma once
// What the viewer benchmarks show on the test X server. Kept apart from the
// session code: Xlib's macros clash with its names.

#include <cstdint>
#include <memory>

namespace marlune {

// The counter's blocks: 16 bits along the top edge of the monitor, bit 0
// leftmost, white for 1, this many pixels a side.
constexpr int kCounterSide = 48;
constexpr int kPaintHz = 60;

// Wall-clock microseconds (CLOCK_REALTIME), the clock the page's
// presentation times are on.
int64_t WallUs();

// Draws the counter over a monitor at the origin 60 times a second and
// remembers when each value had reached the X server.
class CounterPainter {
  public:
    virtual ~CounterPainter() = default;
    // Null without an X display.
    static std::unique_ptr<CounterPainter> Open(int width, int height);
    // When the value was painted (wall-clock µs), or 0.
    virtual int64_t PaintedAt(uint32_t n) = 0;
};

// Four colours over a monitor at the origin with a corner repainted 60
// times a second, so that every viewer gets new frames; null without X.
std::shared_ptr<void> MovingScreen(int width, int height);

}  // namespace marlune
