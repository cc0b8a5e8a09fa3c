/*
 * Reports displays and their sizes as JSON and switches a monitor to a temporary resolution and
 * back. The saved record in the user's registry store ties the functions together:
 * SetTemporaryDisplayMode writes it, ListDisplaysJson derives canRestore from it, and
 * RestoreTemporaryDisplayModes uses and deletes it. A record counts only while the monitor still
 * shows its applied mode; any other current mode means that something else changed it since. Each
 * call opens the display configuration anew, so no display state is held between calls.
 */
#include "displays/display_modes.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "displays/display_outputs.h"
#include "displays/virtual_display.h"
#include "platform/registry/registry_store.h"

namespace marlune {

namespace {

constexpr char kDisplayGone[] = "Display is no longer available";
constexpr char kNoMonitorId[] = "Could not identify physical monitor";
constexpr char kCannotSave[] = "Could not save original display mode";

// A current rate below this means the system does not know it.
constexpr uint32_t kLowestKnownRefresh = 2;
// Serves twice: as the rate when the current one is unknown, and as the highest minimum that
// Compatible demands.
constexpr uint32_t kAssumedRefresh = 60;
constexpr int kLogicalDpi = 96;

uint32_t EffectiveRefresh(const DisplayModeRecord& current) {
    return current.refreshHz < kLowestKnownRefresh ? kAssumedRefresh : current.refreshHz;
}

// Only size and rate may differ from the current mode. At 144 Hz the floor is 60, so 75 passes and
// 50 does not; at 50 Hz the floor is 50, so 30 is refused. An unknown rate is treated as 60, but a
// mode reporting exactly the same raw value still passes.
bool Compatible(const DisplayModeRecord& current, const DisplayModeRecord& m) {
    if (m.bitsPerPixel != current.bitsPerPixel || m.orientation != current.orientation ||
        m.flags != current.flags)
        return false;
    const uint32_t floor = std::min(EffectiveRefresh(current), kAssumedRefresh);
    return m.refreshHz == current.refreshHz || m.refreshHz >= floor;
}

// The display's output with its current mode; false when it is not part of
// the desktop any more.
bool CurrentOutput(platform::DisplayConfig& config, const DisplayInfo& display,
                   platform::DisplayOutputState* output) {
    return FindOutputOfDevice(config, display.deviceName, output) && output->attached;
}

// Lowest byte first, whatever the machine's byte order: 1920 (0x780) is stored as 80 07 00 00.
void PutUint32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Does no bounds check: at + 4 must not exceed the size, which DecodeTemporaryModeRecord ensures
// by testing the length first.
uint32_t GetUint32(std::string_view in, size_t at) {
    uint32_t v = 0;
    // The step through unsigned char prevents sign extension, which would turn a byte 0x80 into
    // 0xffffff80.
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

// The field order is the stored format and must match the offsets in GetMode; changing it would
// misread records already saved.
void PutMode(std::string& out, const DisplayModeRecord& m) {
    for (uint32_t v : {m.width, m.height, m.refreshHz, m.bitsPerPixel, m.orientation, m.flags})
        PutUint32(out, v);
}

DisplayModeRecord GetMode(std::string_view in, size_t at) {
    DisplayModeRecord m;
    m.width = GetUint32(in, at);
    m.height = GetUint32(in, at + 4);
    m.refreshHz = GetUint32(in, at + 8);
    m.bitsPerPixel = GetUint32(in, at + 12);
    m.orientation = GetUint32(in, at + 16);
    m.flags = GetUint32(in, at + 20);
    return m;
}

platform::RegistryStore TemporaryModeStore() {
    return platform::RegistryStore::ForUser(nullptr);
}

// An empty monitor id, a missing value and a value of the wrong length all count as nothing saved.
std::optional<TemporaryModeRecord> ReadSaved(const std::string& monitorId) {
    std::string bytes;
    TemporaryModeRecord record;
    if (monitorId.empty() ||
        TemporaryModeStore().GetBinary(kTemporaryDisplayModesKey, monitorId, bytes) !=
            platform::kRegistryOk ||
        !DecodeTemporaryModeRecord(bytes, &record))
        return std::nullopt;
    return record;
}

bool WriteSaved(const std::string& monitorId, const TemporaryModeRecord& record) {
    return TemporaryModeStore().SetBinary(kTemporaryDisplayModesKey, monitorId,
                                          EncodeTemporaryModeRecord(record)) ==
           platform::kRegistryOk;
}

void ForgetSaved(const std::string& monitorId) {
    TemporaryModeStore().DeleteValue(kTemporaryDisplayModesKey, monitorId);
}

// Size in pixels at 96 DPI, rounded to the nearest pixel.
int ScaleToLogical(int pixels, int dpi) {
    if (dpi <= 0)
        return pixels;
    const long long scaled = static_cast<long long>(pixels) * kLogicalDpi;
    // Half the divisor is added before dividing, with the sign of the value. 1366 pixels at 120
    // DPI give 131136 + 60, divided by 120: 1093, where plain truncation would give 1092.
    return static_cast<int>((scaled + (scaled >= 0 ? dpi / 2 : -dpi / 2)) / dpi);
}

// Among the output's modes of that size compatible with the current one, the
// one whose rate is closest to the current rate (the first on a tie).
std::optional<DisplayModeRecord> ChooseMode(const std::vector<DisplayModeRecord>& modes,
                                            const DisplayModeRecord& current, int width,
                                            int height) {
    // Signed arithmetic, since the difference between two unsigned rates would wrap around below
    // zero.
    const long target = EffectiveRefresh(current);
    std::optional<DisplayModeRecord> best;
    long bestDistance = 0;
    for (const auto& m : modes) {
        if (static_cast<int>(m.width) != width || static_cast<int>(m.height) != height ||
            !Compatible(current, m))
            continue;
        const long distance = std::labs(static_cast<long>(m.refreshHz) - target);
        // The strict comparison keeps the earlier mode on a tie: at 100 Hz, 75 and 125 are both 25
        // away and the one listed first wins.
        if (!best || distance < bestDistance) {
            best = m;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace

std::string EncodeTemporaryModeRecord(const TemporaryModeRecord& record) {
    std::string out;
    PutMode(out, record.original);
    PutMode(out, record.applied);
    return out;
}

bool DecodeTemporaryModeRecord(std::string_view bytes, TemporaryModeRecord* record) {
    if (bytes.size() != kTemporaryModeRecordSize)
        return false;
    record->original = GetMode(bytes, 0);
    // Each mode takes 24 bytes, so the applied one starts at the middle of the 48.
    record->applied = GetMode(bytes, kTemporaryModeRecordSize / 2);
    return true;
}

void ListDisplaysJson(JsonRef object, const DisplayInfo& display) {
    const bool isVirtual = is_vdd_display_device(display.deviceName);
    // Stays false for virtual displays, for which no saved mode is looked up, and for a display
    // that is no longer attached.
    bool canRestore = false;
    if (!isVirtual) {
        platform::DisplayOutputState output;
        auto config = platform::OpenDisplayConfig();
        if (config && CurrentOutput(*config, display, &output)) {
            const auto saved = ReadSaved(output.monitorId);
            // Restoring is offered only while the applied mode is still showing in all its fields;
            // a different rate alone is enough to withdraw it.
            canRestore = saved && saved->applied == output.mode;
        }
    }
    const int pixelWidth = display.rect.Width();
    const int pixelHeight = display.rect.Height();
    JsonSetString(object, "id", display.id);
    JsonSetString(object, "name", isVirtual ? std::string("Virtual Display") : display.id);
    // width and height are scaled to 96 DPI, while pixelWidth and pixelHeight keep the raw size:
    // 1920 pixels at 144 DPI are reported as 1280 and 1920.
    JsonSetInt(object, "width", ScaleToLogical(pixelWidth, display.dpi));
    JsonSetInt(object, "height", ScaleToLogical(pixelHeight, display.dpi));
    JsonSetInt(object, "pixelWidth", pixelWidth);
    JsonSetInt(object, "pixelHeight", pixelHeight);
    JsonSetInt(object, "refreshRate", display.refreshRate);
    JsonSetInt(object, "number", DisplayNumber(display.deviceName));
    JsonSetInt(object, "x", display.rect.left);
    JsonSetInt(object, "y", display.rect.top);
    JsonSetBool(object, "primary", display.primary);
    JsonSetBool(object, "isVirtual", isVirtual);
    JsonSetBool(object, "canRestore", canRestore);
    JsonSetString(object, "gpu", display.adapterName);
    JsonSetBool(object, "hdr", display.hdr);
}

platform::Result<void> ListDisplayModesJson(JsonRef array, const DisplayInfo& display) {
    auto config = platform::OpenDisplayConfig();
    platform::DisplayOutputState output;
    if (!config || !CurrentOutput(*config, display, &output))
        return platform::Error{kDisplayGone};
    std::vector<DisplayModeRecord> modes;
    config->Modes(output.name, &modes);
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (const auto& m : modes) {
        const std::pair<uint32_t, uint32_t> size{m.width, m.height};
        // The same size usually appears once per refresh rate; it is listed once, provided at
        // least one of its rates is compatible.
        if (Compatible(output.mode, m) &&
            std::find(sizes.begin(), sizes.end(), size) == sizes.end())
            sizes.push_back(size);
    }
    // Width decides first, then height: 1920x1200 comes before 1920x1080, and both before
    // 1680x1050.
    std::stable_sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    for (const auto& [width, height] : sizes) {
        JsonRef item = JsonPushObject(array);
        JsonSetInt64(item, "width", width);
        JsonSetInt64(item, "height", height);
    }
    return {};
}

platform::Result<void> SetTemporaryDisplayMode(const DisplayInfo& display, int width, int height) {
    auto config = platform::OpenDisplayConfig();
    platform::DisplayOutputState output;
    if (!config || !CurrentOutput(*config, display, &output))
        return platform::Error{kDisplayGone};
    const DisplayModeRecord current = output.mode;
    // A monitor already at this size is left alone, and so is its saved record, even if its rate
    // differs from the monitor's own.
    if (static_cast<int>(current.width) == width && static_cast<int>(current.height) == height)
        return {};
    std::vector<DisplayModeRecord> modes;
    config->Modes(output.name, &modes);
    const auto chosen = ChooseMode(modes, current, width, height);
    if (!chosen)
        return platform::Error{};
    // Without an id the own mode could not be saved and later found again, so the switch is
    // refused before anything changes.
    if (output.monitorId.empty())
        return platform::Error{kNoMonitorId};
    // While the monitor still shows the mode applied earlier, its own mode is
    // the one remembered then.
    const auto saved = ReadSaved(output.monitorId);
    // Keeps the first original across several switches: from 2560x1440 to 1920x1080 and then
    // 1280x720, the record still names 2560x1440 as original. If the current mode is not the one
    // applied earlier, the old record is stale and the current mode becomes the original.
    const DisplayModeRecord original =
        saved && saved->applied == current ? saved->original : current;
    // Saved before the switch, so that the monitor never shows a temporary mode whose original was
    // not stored. A failed save leaves the display untouched.
    if (!WriteSaved(output.monitorId, {original, *chosen}))
        return platform::Error{kCannotSave};
    if (config->SetMode(output.name, *chosen)) {
        // The request led back to the monitor's own mode, so nothing is left to restore. If the
        // size matches but the rate differs, the record stays.
        if (original == *chosen)
            ForgetSaved(output.monitorId);
        return {};
    }
    // The switch failed and the monitor keeps its mode, so the record goes back to what it was:
    // the earlier one, or none.
    if (saved)
        WriteSaved(output.monitorId, *saved);
    else
        ForgetSaved(output.monitorId);
    return platform::Error{};
}

bool RestoreTemporaryDisplayModes(const DisplayInfo& display) {
    auto config = platform::OpenDisplayConfig();
    platform::DisplayOutputState output;
    // Looks up the output directly, not through CurrentOutput, because an unknown output and a
    // detached one need different answers here.
    if (!config || !FindOutputOfDevice(*config, display.deviceName, &output))
        return true;
    const auto saved = ReadSaved(output.monitorId);
    if (!saved)
        return true;
    // The record is kept for a detached monitor, so a later call can still restore it. Without a
    // record the answer is already true above, attached or not.
    if (!output.attached)
        return false;
    if (output.mode == saved->applied) {
        std::vector<DisplayModeRecord> modes;
        config->Modes(output.name, &modes);
        const auto own = std::find(modes.rbegin(), modes.rend(), saved->original);
        // The own mode must still be among those the monitor offers. If it is missing or the
        // switch fails, the record survives for another attempt.
        if (own == modes.rend() || !config->SetMode(output.name, *own))
            return false;
    }
    // Otherwise somebody changed the mode since: the record is stale.
    ForgetSaved(output.monitorId);
    return true;
}

}  // namespace marlune
