#pragma once
// Where the host finds the desktop front-end of its own process that can
// ask the user for elevation. The front-end registers its request while its
// window exists and takes it back before the window goes; a host without
// one cannot ask.

#include <functional>

namespace marlune {

// Starts the front-end's elevation request; the front-end ignores it while
// one is already running.
using ElevationRequester = std::function<void()>;

// Replaces the registered requester; null takes it back.
void SetElevationRequester(ElevationRequester requester);
// Calls the registered requester; false when none is registered.
bool RequestElevation();

}  // namespace marlune
