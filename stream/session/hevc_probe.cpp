#include "stream/session/hevc_probe.h"

#include "stream/encode/encoder_selector.h"

namespace marlune {

bool ProbeHardwareHevc(std::atomic<bool>& available, const HevcDetector& detect) {
    if (available.load(std::memory_order_acquire)) {
        return true;
    }
    if (detect ? detect() : DetectHardwareHevc()) {
        available.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

bool ProbeHardwareHevc(std::atomic<bool>& available) {
    return ProbeHardwareHevc(available, nullptr);
}

HevcProbe::HevcProbe(HevcDetector detect) : detect_(std::move(detect)) {}

HevcProbe::~HevcProbe() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void HevcProbe::Start() {
    if (started_.exchange(true)) {
        return;
    }
    // COM has no counterpart here; the probe needs nothing set up per thread.
    thread_ = std::thread([this] { ProbeHardwareHevc(available_, detect_); });
}

}  // namespace marlune
