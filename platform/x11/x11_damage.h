#pragma once

#include "platform/x11/x11_connection.h"

namespace marlune::x11 {

// Reports whether the root window changed inside a rectangle since the last
// call; the first call always reports a change.
class DamageWatcher {
  public:
    explicit DamageWatcher(Connection& c);
    ~DamageWatcher();
    DamageWatcher(const DamageWatcher&) = delete;
    DamageWatcher& operator=(const DamageWatcher&) = delete;

    bool ok() const { return damage_ != 0; }

    // Waits up to timeoutMs for a change that touches the rectangle.
    bool WaitChange(int x, int y, int width, int height, int timeoutMs);

  private:
    bool Drain(int x, int y, int width, int height);

    Connection& c_;
    int eventBase_ = 0;
    unsigned long damage_ = 0;
    bool first_ = true;
};

}  // namespace marlune::x11
