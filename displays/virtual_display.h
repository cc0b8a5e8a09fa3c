#pragma once
// The virtual display: a monitor of the virtual display driver that the
// technician adds to get a screen of its own size, resized and removed again.
// Here the driver's monitors are the spare outputs of the X server (see
// platform/displayconfig), switched on at a mode we add; the waits and
// fallbacks are those a driver that answers late needs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/displayconfig/display_config.h"
#include "platform/errors/result.h"

namespace marlune {

// Size limits of the virtual display's mode.
inline constexpr int kVddMinWidth = 640;
inline constexpr int kVddMaxWidth = 5120;
inline constexpr int kVddMinHeight = 480;
inline constexpr int kVddMaxHeight = 2880;

struct VddModeSize {
    int width = 0;
    int height = 0;
};

// The size asked of the driver: doubled for hiDPI, clamped to the limits,
// each rounded down to an even number.
VddModeSize VddRequestedSize(int width, int height, bool hiDpi);

// The driver can show monitors (the X server has spare outputs).
bool vdd_driver_present();
// The display of that device name is one of the driver's monitors.
bool is_vdd_display_device(std::string_view deviceName);
// The device name of the first of the driver's monitors (attached to the
// desktop with activeOnly); empty when none.
std::string vdd_find_display(bool activeOnly);

// Gives the virtual display the mode, making it appear when needed.
platform::Result<void> vdd_set_mode(int width, int height, bool hiDpi);
// Takes every virtual display off the desktop.
platform::Result<void> vdd_remove_display();

// The modes of the real monitors, taken before the virtual display changes
// the desktop and put back afterwards.
class PhysicalModeSnapshot {
  public:
    // Takes the snapshot now.
    explicit PhysicalModeSnapshot(platform::DisplayConfig& config);

    // Gives every monitor whose mode changed its mode of the snapshot back.
    void Restore(platform::DisplayConfig& config) const;

  private:
    struct Entry {
        std::string output;
        platform::DisplayMode mode;
    };
    std::vector<Entry> entries_;
};

// Waits for a virtual display after a reload of the driver and gives it the
// mode (the installer's step and the resolution setter's last resort); the
// snapshot's modes are put back when the wait had to spread the desktop out.
// seen tells whether a virtual display showed up at all.
bool vdd_wait_and_apply(platform::DisplayConfig& config, const PhysicalModeSnapshot& snapshot,
                        int width, int height, uint32_t timeoutMs, bool reloaded, bool waitGone,
                        bool* seen);

}  // namespace marlune
