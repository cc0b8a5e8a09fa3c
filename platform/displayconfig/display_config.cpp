/*
 * Sorts outputs into real and spare by name, pulls mirrored outputs apart, and hands out the
 * display configuration callers work on. ExtendTopology sees the desktop solely through the
 * DisplayConfig interface, so it runs alike on the RandR backend and on a replacement set for
 * tests. That replacement is shared by the process and guarded by a mutex.
 */
#include "platform/displayconfig/display_config.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/displayconfig/xrandr_display_config.h"

namespace marlune::platform {

namespace {

std::mutex g_testingMutex;
std::shared_ptr<DisplayConfig> g_testing;

// The prefix must be in upper case, since only the text's characters are folded.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

// The dummy driver's first two outputs are the test monitors; the rest
// have nothing behind them.
constexpr int kFirstSpareDummyOutput = 2;

}  // namespace

bool IsSpareOutputName(std::string_view name) {
    if (StartsWithNoCase(name, "VIRTUAL"))
        return true;
    // One or two digits must follow the prefix, so n stays below 100: DUMMY2 gives 2 and is spare,
    // DUMMY1 gives 1 and is not.
    if (!StartsWithNoCase(name, "DUMMY") || name.size() == 5 || name.size() > 7)
        return false;
    int n = 0;
    for (char c : name.substr(5)) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    return n >= kFirstSpareDummyOutput;
}

bool ExtendTopology(DisplayConfig& config) {
    std::vector<DisplayOutputState> outputs;
    if (!config.Outputs(&outputs))
        return false;
    std::vector<const DisplayOutputState*> attached;
    int32_t right = 0;
    for (const auto& o : outputs) {
        if (!o.attached)
            continue;
        attached.push_back(&o);
        right = std::max(right, o.x + static_cast<int32_t>(o.mode.width));
    }
    // In each group of outputs at one position the first real monitor stays
    // (the first output when all are spare); the others move.
    std::vector<const DisplayOutputState*> movers;
    for (const auto* o : attached) {
        const DisplayOutputState* stays = nullptr;
        for (const auto* other : attached) {
            if (other->x != o->x || other->y != o->y)
                continue;
            if (!stays || (stays->spare && !other->spare))
                stays = other;
        }
        if (stays != o)
            movers.push_back(o);
    }
    // With outputs of widths 1920 and 1280 both at (0, 0), right starts at 1920, the second moves
    // to (1920, 0) and right becomes 3200. A failed move leaves right alone, so the next output
    // takes that place.
    bool ok = true;
    for (const auto* o : movers) {
        if (!config.Move(o->name, right, 0)) {
            ok = false;
            continue;
        }
        right += static_cast<int32_t>(o->mode.width);
    }
    return ok;
}

std::shared_ptr<DisplayConfig> OpenDisplayConfig() {
    {
        std::lock_guard<std::mutex> lock(g_testingMutex);
        if (g_testing)
            return g_testing;
    }
    return XrandrDisplayConfig::Open();
}

void SetDisplayConfigForTesting(std::shared_ptr<DisplayConfig> config) {
    std::lock_guard<std::mutex> lock(g_testingMutex);
    g_testing = std::move(config);
}

}  // namespace marlune::platform
