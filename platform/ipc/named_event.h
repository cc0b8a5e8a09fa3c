#pragma once
// A named event shared between processes: a two-byte object file (kind and
// state) changed under an exclusive flock; waiters sleep on inotify for
// changes to the file. A manual-reset event stays set until reset; an
// auto-reset event lets exactly one waiter through per Set.

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

namespace marlune::platform {

class NamedEvent {
  public:
    // Creates the event (or takes over a leftover file of that name,
    // giving it the new kind and initial state; a leftover of another
    // account is replaced when the process may remove it, else creation
    // fails). The creator removes the name when it is destroyed.
    static std::unique_ptr<NamedEvent> Create(std::string_view name, bool manualReset,
                                              bool initiallySet, mode_t mode = 0644);
    // Opens an existing event; null when there is none, access is refused,
    // or its file belongs to an account the name does not trust
    // (IpcOwnerTrusted).
    // With read access only, it can be waited for but not set or reset.
    static std::unique_ptr<NamedEvent> Open(std::string_view name);

    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    bool Set();
    bool Reset();
    // 1 when the event was (or became) set, 0 on time-out, -1 on error.
    // A negative timeout waits without limit.
    int Wait(int timeoutMs);

    // A descriptor that becomes readable whenever the event may have been
    // set, for a caller that waits for several things at once with poll;
    // it then drains it with DrainWatch and takes the event with Wait(0).
    // -1 when no watch can be made. The caller closes it.
    int OpenWatch() const;
    static void DrainWatch(int watch);

  private:
    NamedEvent(int fd, std::string path, bool owner)
        : fd_(fd), path_(std::move(path)), owner_(owner) {}
    bool WriteState(char state);
    // Reads the state, consuming it for an auto-reset event: 1 set, 0 clear, -1 error.
    int TakeState();

    int fd_;
    std::string path_;
    bool owner_;
};

}  // namespace marlune::platform
