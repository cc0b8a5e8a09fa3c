#pragma once
// Time for the injector and the session guard: a monotonic millisecond
// count and timed waits on a condition variable. Tests pass a fake that
// records the waits and moves its own time instead of sleeping.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace marlune {

class InputClock {
  public:
    virtual ~InputClock() = default;
    virtual int64_t NowMs() = 0;
    // Waits until wake() holds or the time has passed, with the lock held
    // on return; wake() is checked first.
    virtual void WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         std::chrono::milliseconds duration, const std::function<bool()>& wake) = 0;
};

// CLOCK_MONOTONIC and real waits.
std::shared_ptr<InputClock> SystemInputClock();

}  // namespace marlune
