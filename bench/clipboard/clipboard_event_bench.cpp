// The time from a copy by another program (xclip) to the host's clipboard
// event, with the host polled as the monitor loop polls it (every second
// 200 ms tick), side by side with a peer watcher that runs `xclip -o` at the
// same cadence and compares the text. Copies come at random moments, so
// the waits spread over the poll period. Needs DISPLAY (the test X server).
//
// Goal: p95 within one poll period plus 10 ms.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/bridge/host_clipboard.h"
#include "platform/clipboard/clipboard.h"
#include "tests/testing/temp_dir.h"

namespace marlune {

namespace {

using Clock = std::chrono::steady_clock;

// The monitor loop's tick, and the poll on every second tick.
constexpr auto kTick = std::chrono::milliseconds(200);
constexpr auto kPollPeriod = 2 * kTick;
constexpr double kGoalMs = 400.0 + 10.0;
constexpr int kCopies = 50;

// When each copy was seen, by copy number.
class Sightings {
  public:
    explicit Sightings(int n) : at_(n) {}
    void Saw(const std::string& text, Clock::time_point t) {
        const std::string prefix = "bench copy ";
        if (text.compare(0, prefix.size(), prefix) != 0) {
            return;
        }
        const int i = std::atoi(text.c_str() + prefix.size());
        std::lock_guard<std::mutex> lock(mutex_);
        if (i >= 0 && i < static_cast<int>(at_.size()) && !at_[i]) {
            at_[i] = t;
        }
    }
    std::optional<Clock::time_point> At(int i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return at_[i];
    }

  private:
    std::mutex mutex_;
    std::vector<std::optional<Clock::time_point>> at_;
};

// Calls poll on every second tick until stopped.
template <typename Poll>
std::thread Cadence(std::atomic<bool>& stop, Poll poll) {
    return std::thread([&stop, poll] {
        auto next = Clock::now();
        for (unsigned tick = 0; !stop; ++tick) {
            if (tick % 2 == 1) {
                poll();
            }
            next += kTick;
            std::this_thread::sleep_until(next);
        }
    });
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

std::string ExtractText(const std::string& event) {
    const std::string key = "\"text\":\"";
    const size_t at = event.find(key);
    if (at == std::string::npos) {
        return {};
    }
    const size_t end = event.find('"', at + key.size());
    return event.substr(at + key.size(), end - at - key.size());
}

}  // namespace

int Main() {
    auto clipboard =
        std::shared_ptr<platform::Clipboard>(platform::MakeX11Clipboard({.keepSequence = true}));
    if (!clipboard) {
        std::printf("no X server (DISPLAY unset): skipped\n");
        return 0;
    }
    char dirTemplate[] = "/tmp/marlune-bench-clip-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        return 1;
    }
    const std::string input = std::string(dirTemplate) + "/copy";
    HostClipboard host(clipboard);
    Sightings ours(kCopies);
    Sightings peer(kCopies);
    std::atomic<bool> stop{false};
    std::thread hostLoop = Cadence(stop, [&] {
        if (auto event = host.poll_clipboard()) {
            ours.Saw(ExtractText(*event), Clock::now());
        }
    });
    std::thread peerLoop = Cadence(stop, [&] {
        peer.Saw(testing_support::RunCommand("xclip -selection clipboard -o -t UTF8_STRING 2>/dev/null"), Clock::now());
    });

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause(0, 399);
    std::vector<Clock::time_point> copiedAt(kCopies);
    for (int i = 0; i < kCopies; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        std::ofstream(input, std::ios::trunc) << "bench copy " << i;
        // xclip returns once it owns the selection (it serves from the
        // background), so the copy has happened when it returns.
        if (std::system(("xclip -selection clipboard -i " + input).c_str()) != 0) {
            std::printf("xclip failed\n");
            break;
        }
        copiedAt[i] = Clock::now();
        // The next copy waits until both have seen this one.
        for (int w = 0; w < 200 && (!ours.At(i) || !peer.At(i)); ++w) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    stop = true;
    hostLoop.join();
    peerLoop.join();
    if (auto open = clipboard->Open(nullptr)) {
        open->Empty();  // ends the last xclip
    }
    std::remove(input.c_str());
    rmdir(dirTemplate);

    std::vector<double> oursMs, peerMs;
    for (int i = 0; i < kCopies; ++i) {
        auto ms = [&](const std::optional<Clock::time_point>& seen) {
            return std::max(0.0,
                            std::chrono::duration<double, std::milli>(*seen - copiedAt[i]).count());
        };
        if (auto s = ours.At(i)) {
            oursMs.push_back(ms(s));
        }
        if (auto s = peer.At(i)) {
            peerMs.push_back(ms(s));
        }
    }
    std::printf("cores %ld\n", sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("copies %d, poll period %lld ms\n", kCopies,
                static_cast<long long>(kPollPeriod.count()));
    if (oursMs.empty() || peerMs.empty()) {
        std::printf("events seen: host %zu, peer %zu\n", oursMs.size(), peerMs.size());
        return 1;
    }
    const double p50 = Percentile(oursMs, 0.5), p95 = Percentile(oursMs, 0.95);
    const double q50 = Percentile(peerMs, 0.5), q95 = Percentile(peerMs, 0.95);
    std::printf("host event (%zu seen):  p50 %.1f ms  p95 %.1f ms\n", oursMs.size(), p50, p95);
    std::printf("xclip -o watcher (%zu): p50 %.1f ms  p95 %.1f ms\n", peerMs.size(), q50, q95);
    std::printf("ratio host/watcher: p50 %.2f  p95 %.2f\n", p50 / q50, p95 / q95);
    std::printf("goal p95 <= %.0f ms: %s\n", kGoalMs, p95 <= kGoalMs ? "met" : "missed");
    return 0;
}

}  // namespace marlune

int main() {
    return marlune::Main();
}
