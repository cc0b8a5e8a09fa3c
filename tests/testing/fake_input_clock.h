#pragma once
// A clock for injector and guard tests: time moves only when a test says so
// or when code waits, and every timed wait is recorded. A gate can hold the
// waits until the test opens it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "stream/input/input_clock.h"

namespace marlune::testing_support {

class FakeInputClock final : public InputClock {
  public:
    int64_t NowMs() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    void Advance(int64_t ms) {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += ms;
    }
    void WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 std::chrono::milliseconds duration, const std::function<bool()>& wake) override {
        {
            std::lock_guard<std::mutex> g(mutex_);
            waits_.push_back(duration.count());
        }
        if (wake()) {
            return;
        }
        // Held waits still let the caller's own wake-ups (shutdown, cancel) through.
        while (Closed() && !wake()) {
            cv.wait_for(lock, std::chrono::milliseconds(1));
        }
        // A wait that was woken ends early; only one that ran out takes its time.
        if (wake()) {
            return;
        }
        std::lock_guard<std::mutex> g(mutex_);
        now_ += duration.count();
    }
    std::vector<int64_t> Waits() {
        std::lock_guard<std::mutex> lock(mutex_);
        return waits_;
    }
    void CloseGate() {
        std::lock_guard<std::mutex> lock(mutex_);
        gateClosed_ = true;
    }
    void OpenGate() {
        std::lock_guard<std::mutex> lock(mutex_);
        gateClosed_ = false;
    }

  private:
    bool Closed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return gateClosed_;
    }
    std::mutex mutex_;
    int64_t now_ = 1000000;
    std::vector<int64_t> waits_;
    bool gateClosed_ = false;
};

}  // namespace marlune::testing_support
