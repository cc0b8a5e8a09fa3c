#pragma once

#include <atomic>
#include <memory>
#include <string>

typedef struct _XDisplay Display;

namespace marlune::x11 {

// One connection to the X server, owned; closed with the object. When the
// server goes away (a logout, a crash) the connection is marked lost instead
// of Xlib ending the process; every later request on it fails at once, and
// the only thing left to do with it is to destroy it.
class Connection {
  public:
    // Opens the display named by DISPLAY (or the given name); null on failure.
    static std::unique_ptr<Connection> Open(const char* name = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return display_; }
    unsigned long root() const;
    int screen() const;
    // The server went away (or the stream to it broke).
    bool lost() const { return lost_.load(std::memory_order_acquire); }

  private:
    explicit Connection(Display* d) : display_(d) {}
    static void MarkLost(Display*, void* self);
    Display* display_;
    std::atomic<bool> lost_{false};
};

}  // namespace marlune::x11
