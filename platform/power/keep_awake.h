#pragma once
// What a thread asks of power management: the system kept out of sleep and
// the display kept from going idle, for as long as the thread keeps asking.
// Here that is a logind inhibitor lock ("sleep" for the system, "idle" for the
// display) owned by the asking thread and released when the thread asks for
// nothing or ends. Where logind cannot be reached the request has no effect;
// callers carry on.

#include <string>

#include "platform/errors/result.h"

namespace marlune::platform {

enum KeepAwakeFlags : unsigned {
    kKeepSystemAwake = 1u << 0,
    kKeepDisplayAwake = 1u << 1,
};

// Replaces the calling thread's request (0 asks for nothing). True when what
// the request needs is held.
bool SetThreadKeepAwake(unsigned flags);

// A logind inhibitor lock: the lock lasts while its descriptor is open.
class InhibitorLock {
  public:
    InhibitorLock() = default;
    explicit InhibitorLock(int fd) : fd_(fd) {}
    ~InhibitorLock() { Release(); }
    InhibitorLock(InhibitorLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    InhibitorLock& operator=(InhibitorLock&& other) noexcept;
    InhibitorLock(const InhibitorLock&) = delete;
    InhibitorLock& operator=(const InhibitorLock&) = delete;

    bool Held() const { return fd_ >= 0; }
    void Release();

  private:
    int fd_ = -1;
};

// Asks logind for a blocking lock on what ("sleep", "idle", "idle:sleep"),
// or the bus's reason when it cannot be had.
Result<InhibitorLock> TakeInhibitorLock(const std::string& what, const std::string& why);

// Tests serve their own logind on a bus of their own ("unix:path=...");
// empty restores the system bus.
void SetInhibitorBusAddress(const std::string& address);

}  // namespace marlune::platform
