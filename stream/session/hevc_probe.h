#pragma once
// Whether this PC has a hardware HEVC encoder, found out once per process in
// the background. Viewer sessions point at the flag and probe again
// themselves while it is still clear, since a failed probe is not
// remembered.

#include <atomic>
#include <functional>
#include <thread>

namespace marlune {

using HevcDetector = std::function<bool()>;

// True when the flag is set, else when detect() finds an encoder (which then
// sets the flag).
bool ProbeHardwareHevc(std::atomic<bool>& available, const HevcDetector& detect);
// The same with the encoder selection's own detection.
bool ProbeHardwareHevc(std::atomic<bool>& available);

class HevcProbe {
  public:
    // A null detector means the encoder selection's.
    explicit HevcProbe(HevcDetector detect = nullptr);
    ~HevcProbe();
    HevcProbe(const HevcProbe&) = delete;
    HevcProbe& operator=(const HevcProbe&) = delete;

    // Starts the probe thread on the first call; later calls do nothing.
    void Start();
    // Probes once more on the caller's thread (the host's later retry).
    bool Probe() { return ProbeHardwareHevc(available_, detect_); }

    std::atomic<bool>* flag() { return &available_; }
    const HevcDetector& detector() const { return detect_; }
    bool available() const { return available_.load(std::memory_order_acquire); }

  private:
    HevcDetector detect_;
    std::atomic<bool> available_{false};
    std::atomic<bool> started_{false};
    std::thread thread_;
};

}  // namespace marlune
