#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace marlune {

struct DisplayRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    int32_t Width() const { return right > left ? right - left : 0; }
    int32_t Height() const { return bottom > top ? bottom - top : 0; }
    bool operator==(const DisplayRect&) const = default;
};

constexpr int kRotationIdentity = 1;

// A graphics adapter that can capture displays. The locally unique id tells
// adapters apart for as long as the machine runs.
struct DisplayAdapter {
    uint64_t luid = 0;
    uint32_t vendorId = 0;
    std::string description;
    bool software = false;
};

// An output of an adapter: one attached display as that adapter sees it.
struct DisplayOutput {
    std::string deviceName;  // "\\.\DISPLAY1" form
    uint64_t adapterLuid = 0;
    DisplayRect desktopRect;
    bool attachedToDesktop = true;
    int rotation = kRotationIdentity;
    uint64_t monitor = 0;
    bool hdr = false;     // colour space is HDR10 PQ
    uint64_t native = 0;  // the platform's own id of the output
};

// One display of the PC, bound to the adapter and output that capture it.
struct DisplayInfo {
    std::string id;             // device name after its last backslash, e.g. DISPLAY1
    std::string deviceName;     // "\\.\DISPLAY1" form
    DisplayRect rect;           // virtual-desktop coordinates
    uint64_t windowHandle = 0;  // empty for displays; a capture target may name a window
    bool primary = false;
    uint32_t adapterVendorId = 0;
    std::string adapterName;
    bool hdr = false;
    int32_t refreshRate = 60;
    int32_t dpi = 96;
    uint64_t monitor = 0;
    int32_t rotation = kRotationIdentity;
    std::shared_ptr<const DisplayAdapter> adapter;  // may be empty
    std::shared_ptr<const DisplayOutput> output;    // may be empty
};

// The displays of the PC, sorted by the number in their device name.
std::vector<DisplayInfo> EnumerateDisplays();

// The display of the list with exactly that id, or null.
const DisplayInfo* FindDisplayById(const std::vector<DisplayInfo>& displays, std::string_view id);

// Id of the display under the user's focus, or empty.
std::string ActiveDisplayId();

// Trailing decimal number of a device name; 0 when none or longer than six digits.
int DisplayNumber(std::string_view deviceName);

// The id part of a device name: the text after its last backslash.
std::string DisplayIdFromDeviceName(std::string_view deviceName);

}  // namespace marlune
