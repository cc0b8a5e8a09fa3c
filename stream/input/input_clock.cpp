#include "stream/input/input_clock.h"

#include "platform/clock/host_clock.h"

namespace marlune {

namespace {

class SteadyInputClock final : public InputClock {
  public:
    int64_t NowMs() override { return platform::host_clock::MonotonicMs(); }
    void WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 std::chrono::milliseconds duration, const std::function<bool()>& wake) override {
        cv.wait_for(lock, duration, wake);
    }
};

}  // namespace

std::shared_ptr<InputClock> SystemInputClock() {
    static const std::shared_ptr<InputClock> clock = std::make_shared<SteadyInputClock>();
    return clock;
}

}  // namespace marlune
