#include "displays/virtual_display.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "displays/display_outputs.h"
#include "displays/vdd_clock.h"
#include "displays/vdd_settings.h"

namespace marlune {

namespace {

using platform::DisplayConfig;
using platform::DisplayMode;
using platform::DisplayOutputState;

constexpr char kNotInstalled[] = "Virtual Display Driver is not installed.";
constexpr char kOnlyDisplay[] = "Cannot remove the only active display.";
constexpr char kNotDetached[] = "Virtual display could not be detached from desktop.";
constexpr char kApplyFailed[] =
    "Failed to apply display mode after reloading virtual display driver.";
constexpr char kNotAppeared[] = "Virtual display did not appear after reloading driver.";

constexpr uint32_t kVirtualBitsPerPixel = 32;
constexpr uint32_t kPreferredRefresh = 60;

// Waits of the driver's monitor coming and going.
constexpr uint32_t kAfterExtendMs = 250;
constexpr uint32_t kAttachPollMs = 200;
constexpr int kAttachPolls = 15;
constexpr uint32_t kRemovePollMs = 200;
constexpr int kRemovePolls = 20;
constexpr uint32_t kReloadTimeoutMs = 10000;
constexpr uint32_t kGonePollMs = 100;
constexpr uint32_t kGoneWaitMs = 2000;
constexpr uint32_t kAfterReloadMs = 300;
constexpr uint32_t kWaitRoundMs = 250;
constexpr uint32_t kAttachAfterReloadMs = 1500;
constexpr uint32_t kAttachRetryMs = 2000;
constexpr uint32_t kExtendRetryMs = 1500;
constexpr uint32_t kModeSettleMs = 200;

std::vector<DisplayOutputState> AllOutputs(DisplayConfig& config) {
    std::vector<DisplayOutputState> outputs;
    config.Outputs(&outputs);
    return outputs;
}

std::optional<DisplayOutputState> FindVirtual(DisplayConfig& config, bool activeOnly) {
    for (auto& o : AllOutputs(config)) {
        if (o.spare && (o.attached || !activeOnly))
            return o;
    }
    return std::nullopt;
}

bool AnySpare(DisplayConfig& config) {
    const auto outputs = AllOutputs(config);
    return std::any_of(outputs.begin(), outputs.end(),
                       [](const DisplayOutputState& o) { return o.spare; });
}

// The output sits where another attached one does: the two show one picture.
bool Mirrored(DisplayConfig& config, const DisplayOutputState& output) {
    for (const auto& o : AllOutputs(config)) {
        if (o.attached && o.name != output.name && o.x == output.x && o.y == output.y)
            return true;
    }
    return false;
}

// The driver offers the size asked of it: a spare output gets a mode of that
// size added. Whether the mode is then there is left to the choice below.
void OfferSize(DisplayConfig& config, const DisplayOutputState& output, uint32_t width,
               uint32_t height) {
    config.AddMode(output.name, width, height);
}

bool vdd_apply_mode(DisplayConfig& config, const DisplayOutputState& output, uint32_t width,
                    uint32_t height) {
    if (output.attached && output.mode.width == width && output.mode.height == height)
        return true;
    OfferSize(config, output, width, height);
    std::vector<DisplayMode> modes;
    config.Modes(output.name, &modes);
    std::optional<DisplayMode> chosen;
    for (const auto& m : modes) {
        if (m.width != width || m.height != height || m.bitsPerPixel != kVirtualBitsPerPixel)
            continue;
        if (!chosen || (chosen->refreshHz != kPreferredRefresh &&
                        (m.refreshHz == kPreferredRefresh || m.refreshHz > chosen->refreshHz)))
            chosen = m;
    }
    return chosen && config.SetMode(output.name, *chosen);
}

bool LookForActive(DisplayConfig& config, uint32_t pollMs, int polls) {
    for (int i = 0; i < polls; ++i) {
        if (FindVirtual(config, true))
            return true;
        CurrentVddClock().SleepMs(pollMs);
    }
    return false;
}

bool vdd_attach_display(DisplayConfig& config, const PhysicalModeSnapshot& snapshot,
                        const DisplayOutputState& output, uint32_t width, uint32_t height) {
    int32_t right = 0;
    for (const auto& o : AllOutputs(config)) {
        if (o.attached)
            right = std::max(right, o.x + static_cast<int32_t>(o.mode.width));
    }
    OfferSize(config, output, width, height);
    if (config.Attach(output.name, right, 0, width, height)) {
        if (LookForActive(config, kAttachPollMs, kAttachPolls))
            return true;
        if (platform::ExtendTopology(config) &&
            LookForActive(config, kAttachPollMs, kAttachPolls)) {
            snapshot.Restore(config);
            return true;
        }
    }
    return FindVirtual(config, true).has_value();
}

// The active virtual display took the mode when it is not mirrored.
bool ApplyToActive(DisplayConfig& config, uint32_t width, uint32_t height) {
    const auto active = FindVirtual(config, true);
    return active && !Mirrored(config, *active) && vdd_apply_mode(config, *active, width, height);
}

void WaitUntilGone(DisplayConfig& config) {
    VddClock& clock = CurrentVddClock();
    const uint64_t start = clock.NowMs();
    while (FindVirtual(config, true) && clock.NowMs() - start < kGoneWaitMs)
        clock.SleepMs(kGonePollMs);
}

}  // namespace

VddModeSize VddRequestedSize(int width, int height, bool hiDpi) {
    const long factor = hiDpi ? 2 : 1;
    const long w = std::clamp<long>(width * factor, kVddMinWidth, kVddMaxWidth);
    const long h = std::clamp<long>(height * factor, kVddMinHeight, kVddMaxHeight);
    return {static_cast<int>(w & ~1L), static_cast<int>(h & ~1L)};
}

PhysicalModeSnapshot::PhysicalModeSnapshot(DisplayConfig& config) {
    for (const auto& o : AllOutputs(config)) {
        if (o.attached && !o.spare)
            entries_.push_back({o.name, o.mode});
    }
}

void PhysicalModeSnapshot::Restore(DisplayConfig& config) const {
    const auto outputs = AllOutputs(config);
    for (const auto& e : entries_) {
        const auto now =
            std::find_if(outputs.begin(), outputs.end(),
                         [&](const DisplayOutputState& o) { return o.name == e.output; });
        if (now != outputs.end() && now->attached && !(now->mode == e.mode))
            config.SetMode(e.output, e.mode);
    }
}

bool vdd_driver_present() {
    auto config = platform::OpenDisplayConfig();
    return config && AnySpare(*config);
}

bool is_vdd_display_device(std::string_view deviceName) {
    auto config = platform::OpenDisplayConfig();
    DisplayOutputState output;
    return config && FindOutputOfDevice(*config, deviceName, &output) && output.spare;
}

std::string vdd_find_display(bool activeOnly) {
    auto config = platform::OpenDisplayConfig();
    const auto found = config ? FindVirtual(*config, activeOnly) : std::nullopt;
    return found ? DeviceNameOfOutput(*found) : std::string();
}

bool vdd_wait_and_apply(DisplayConfig& config, const PhysicalModeSnapshot& snapshot, int width,
                        int height, uint32_t timeoutMs, bool reloaded, bool waitGone, bool* seen) {
    VddClock& clock = CurrentVddClock();
    const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    if (reloaded) {
        if (waitGone)
            WaitUntilGone(config);
        else
            clock.SleepMs(kAfterReloadMs);
    }
    const uint64_t start = clock.NowMs();
    std::optional<uint64_t> lastAttach, lastExtend;
    const uint64_t attachAfter = reloaded ? kAttachAfterReloadMs : 0;
    for (;;) {
        const uint64_t now = clock.NowMs();
        const uint64_t elapsed = now - start;
        if (elapsed >= timeoutMs)
            return false;
        if (const auto active = FindVirtual(config, true)) {
            *seen = true;
            if (Mirrored(config, *active)) {
                if (!lastExtend || now - *lastExtend >= kExtendRetryMs) {
                    platform::ExtendTopology(config);
                    lastExtend = now;
                }
            } else if (vdd_apply_mode(config, *active, w, h)) {
                clock.SleepMs(kModeSettleMs);
                DisplayOutputState after;
                if (FindOutputOfDevice(config, DeviceNameOfOutput(*active), &after) &&
                    after.attached && after.mode.width == w && after.mode.height == h)
                    return true;
            }
        } else if (const auto inactive = FindVirtual(config, false)) {
            *seen = true;
            if (elapsed >= attachAfter && (!lastAttach || now - *lastAttach >= kAttachRetryMs)) {
                lastAttach = now;
                if (vdd_attach_display(config, snapshot, *inactive, w, h) &&
                    ApplyToActive(config, w, h))
                    return true;
            }
        }
        clock.SleepMs(kWaitRoundMs);
    }
}

platform::Result<void> vdd_set_mode(int width, int height, bool hiDpi) {
    auto config = platform::OpenDisplayConfig();
    if (!config || !AnySpare(*config))
        return platform::Error{kNotInstalled};
    const VddModeSize size = VddRequestedSize(width, height, hiDpi);
    const uint32_t w = static_cast<uint32_t>(size.width), h = static_cast<uint32_t>(size.height);
    const PhysicalModeSnapshot snapshot(*config);
    auto active = FindVirtual(*config, true);
    if (active) {
        if (Mirrored(*config, *active)) {
            platform::ExtendTopology(*config);
            CurrentVddClock().SleepMs(kAfterExtendMs);
            active = FindVirtual(*config, true);
        }
        if (active && !Mirrored(*config, *active) && vdd_apply_mode(*config, *active, w, h)) {
            snapshot.Restore(*config);
            return {};
        }
    }
    if (!active) {
        const auto inactive = FindVirtual(*config, false);
        if (inactive && vdd_attach_display(*config, snapshot, *inactive, w, h) &&
            ApplyToActive(*config, w, h)) {
            snapshot.Restore(*config);
            return {};
        }
    }
    if (platform::Result<void> written = write_vdd_settings(1, size.width, size.height); !written)
        return written;
    const bool wasActive = FindVirtual(*config, true).has_value();
    const bool reloaded = send_vdd_pipe_command(kVddReloadCommand);
    bool seen = false;
    const bool ok = vdd_wait_and_apply(*config, snapshot, size.width, size.height, kReloadTimeoutMs,
                                       reloaded, wasActive && reloaded, &seen);
    snapshot.Restore(*config);
    if (!ok)
        return platform::Error{seen ? kApplyFailed : kNotAppeared};
    return {};
}

platform::Result<void> vdd_remove_display() {
    auto config = platform::OpenDisplayConfig();
    if (!config || !AnySpare(*config) || !FindVirtual(*config, true))
        return {};
    std::vector<std::string> virtuals;
    bool anyReal = false;
    for (const auto& o : AllOutputs(*config)) {
        if (!o.attached)
            continue;
        if (o.spare)
            virtuals.push_back(o.name);
        else
            anyReal = true;
    }
    if (!anyReal)
        return platform::Error{kOnlyDisplay};
    if (!config->Detach(virtuals)) {
        // One at a time, as a second way of getting there.
        for (const auto& name : virtuals)
            config->Detach({name});
    }
    for (int i = 0; i < kRemovePolls; ++i) {
        if (!FindVirtual(*config, true))
            return {};
        CurrentVddClock().SleepMs(kRemovePollMs);
    }
    return platform::Error{kNotDetached};
}

}  // namespace marlune
