#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "stream/displays/display_info.h"

namespace marlune {

// What the platform tells about its adapters, outputs and monitors. The
// enumeration rules (moved sources, duplicates, the monitor fallback, the
// sort) live above it in portable code.
class DisplaySource {
  public:
    struct Adapter {
        std::shared_ptr<const DisplayAdapter> adapter;
        std::vector<std::shared_ptr<const DisplayOutput>> outputs;
    };
    struct Monitor {
        uint64_t handle = 0;
        std::string deviceName;
        DisplayRect rect;
        bool primary = false;
    };
    struct MonitorDetails {
        bool primary = false;
        int refreshRate = 0;  // 0 or 1 when unknown
        int dpi = 0;          // 0 when unknown
    };

    virtual ~DisplaySource() = default;
    // False when the adapter walk failed (the list is then empty).
    virtual bool Adapters(std::vector<Adapter>* out) = 0;
    // For every active display path: (source device name, source adapter LUID).
    virtual std::vector<std::pair<std::string, uint64_t>> ActiveSourceAdapters() = 0;
    virtual std::vector<Monitor> Monitors() = 0;
    virtual MonitorDetails Details(uint64_t monitor, const std::string& deviceName) = 0;
    // SDR white level in thousandths of 80 nits, 0 when unknown.
    virtual uint32_t SdrWhiteLevel(const std::string& deviceName) = 0;
    // The device name of the display under the user's focus, or empty.
    virtual std::string ActiveDisplayDeviceName() = 0;
};

// The platform's display source (RandR on X11); null when none can be reached.
std::shared_ptr<DisplaySource> PlatformDisplaySource();

std::vector<DisplayInfo> EnumerateDisplays(DisplaySource& source);
std::string ActiveDisplayId(DisplaySource& source);

// Answers of the capture code about one display.
std::shared_ptr<const DisplayAdapter> FindAdapterByLuid(DisplaySource& source, uint64_t luid);
std::shared_ptr<const DisplayOutput> FindOutputByName(DisplaySource& source, uint64_t luid,
                                                      const std::string& deviceName);
bool OutputBelongsToAdapter(const DisplayOutput* output, uint64_t luid);
// Another hardware adapter than luid on which the named display is attached.
bool FindDisplayOnOtherAdapter(DisplaySource& source, const std::string& deviceName, uint64_t luid,
                               std::shared_ptr<const DisplayAdapter>* adapter,
                               std::shared_ptr<const DisplayOutput>* output);
bool DisplayHdrState(DisplaySource& source, uint64_t luid, const std::string& deviceName,
                     const DisplayOutput* output, bool fallback);
float SdrWhiteScale(DisplaySource& source, const std::string& deviceName);

bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace marlune
