#pragma once
// What the clipboard's owner thread and the loop-driven selection owner
// share: waiting for the X connection, a real server time for taking a
// selection, the display's clipboard change count, and what an owner
// writes to a requestor (the SelectionNotify that ends a request, the
// TARGETS and TIMESTAMP answers, the properties of a transfer in pieces).

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace marlune::platform {

// Pieces of a large target; well below the server's largest request
// (16 MiB with BIG-REQUESTS).
inline constexpr size_t kSelectionIncrChunkBytes = 256 * 1024;

// Milliseconds of the monotonic clock.
uint64_t SelectionNowMs();
// Waits until the connection has an event or the deadline passes (or, with
// extraFd, that descriptor is readable); true when an event is there.
bool WaitForXEvent(Display* d, uint64_t deadlineMs, int extraFd = -1);
// The server time of a property change on our own window (what ICCCM
// wants for taking a selection); other events that arrive meanwhile go to
// other. CurrentTime when none came within waitMs.
Time AcquireServerTime(Display* d, Window window, Atom stamp, uint64_t waitMs,
                       const std::function<void(XEvent&)>& other);
// The change count in a CARDINAL property of the root window; 0 without.
uint32_t ReadChangeCount(Display* d, Window root, Atom property);

// The property a request names, or its target for an old client's None.
Atom RequestProperty(const XSelectionRequestEvent& request);
// Ends the request: the data is in property, or None for a refusal.
void SendSelectionNotify(Display* d, const XSelectionRequestEvent& request, Atom property);
// TARGETS: TARGETS and TIMESTAMP, then the named targets.
void WriteTargets(Display* d, Window requestor, Atom property, Atom targets, Atom timestamp,
                  std::vector<std::string> names);
void WriteTimestamp(Display* d, Window requestor, Atom property, Time time);
// Bytes of one target (8-bit items): a whole small target or one piece.
void WriteBytes(Display* d, Window requestor, Atom property, Atom type, const char* data,
                size_t size);
// Starts a transfer in pieces: a lower bound of its size under INCR, and
// the requestor's property deletions (its asks for the next piece) watched.
void AnnounceIncr(Display* d, Window requestor, Atom property, Atom incr, uint64_t size);

}  // namespace marlune::platform
