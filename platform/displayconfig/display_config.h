#pragma once
// The display configuration of the desktop: which outputs exist, which are
// part of the desktop and where, their modes, and the changes the display
// code makes (a mode, switching an output on or off, moving it). The X11
// backend talks RandR; the fake serves tests that need faults or timings the
// real server cannot produce. Every call reports failure by its result.
//
// Spare outputs are what stands for the monitors of a virtual display
// driver: outputs with no monitor behind them that can be switched on at
// any mode we add (the dummy driver's DUMMY2 and up, the VIRTUAL outputs of
// GPU drivers configured for them).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace marlune::platform {

// Display flag of an interlaced mode (the value the display-mode records
// carry for it).
constexpr uint32_t kDisplayModeInterlaced = 0x2;

// A mode in the six fields the display code compares. Width and height are
// as the desktop sees them (swapped for a quarter turn); orientation counts
// quarter turns clockwise (0 to 3).
struct DisplayMode {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t refreshHz = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t orientation = 0;
    uint32_t flags = 0;

    bool operator==(const DisplayMode&) const = default;
};

struct DisplayOutputState {
    int index = 0;     // position in the server's output list
    std::string name;  // the output's own name, such as DUMMY0
    bool attached = false;
    bool spare = false;
    int32_t x = 0;  // desktop position and mode while attached
    int32_t y = 0;
    DisplayMode mode;
    // Stable across restarts: a hash of the monitor's EDID where the output
    // has one, else the output's name.
    std::string monitorId;
};

class DisplayConfig {
  public:
    virtual ~DisplayConfig() = default;

    // Every output, attached or not, in the server's order.
    virtual bool Outputs(std::vector<DisplayOutputState>* out) = 0;
    // The modes the output offers, in the server's order, each with the
    // output's current orientation.
    virtual bool Modes(const std::string& output, std::vector<DisplayMode>* out) = 0;
    // Switches an attached output to one of its modes, keeping its position.
    // Outputs that sat at or beyond its right (bottom) edge move with that
    // edge, so the desktop stays as it was arranged.
    virtual bool SetMode(const std::string& output, const DisplayMode& mode) = 0;
    // Switches an output on at a position, with its mode of that size (60 Hz
    // when it has one, else the highest rate).
    virtual bool Attach(const std::string& output, int32_t x, int32_t y, uint32_t width,
                        uint32_t height) = 0;
    // Moves an attached output.
    virtual bool Move(const std::string& output, int32_t x, int32_t y) = 0;
    // Switches the outputs off together.
    virtual bool Detach(const std::vector<std::string>& outputs) = 0;
    // Gives a spare output a 60 Hz mode of that size (kept when it has one).
    virtual bool AddMode(const std::string& output, uint32_t width, uint32_t height) = 0;
};

// Whether an output of this name is a spare output (see above).
bool IsSpareOutputName(std::string_view name);

// Spreads every attached output that shares its position with another one
// (a mirror) to the right of the desktop, one after another. False when a
// move failed; true when nothing needed moving.
bool ExtendTopology(DisplayConfig& config);

// The configuration of the desktop this process shows (the X server of
// DISPLAY); null when it cannot be reached. Each call gives a fresh handle.
std::shared_ptr<DisplayConfig> OpenDisplayConfig();

// Makes OpenDisplayConfig hand out this one instead (null: the real one).
void SetDisplayConfigForTesting(std::shared_ptr<DisplayConfig> config);

}  // namespace marlune::platform
