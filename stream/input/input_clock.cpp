#include "stream/input/input_clock.h"

namespace marlune {

namespace {

class SteadyInputClock final : public InputClock {
  public:
    int64_t NowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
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
