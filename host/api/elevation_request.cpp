#include "host/api/elevation_request.h"

#include <mutex>

namespace marlune {

namespace {

std::mutex gMutex;
ElevationRequester gRequester;

}  // namespace

void SetElevationRequester(ElevationRequester requester) {
    std::lock_guard<std::mutex> lock(gMutex);
    gRequester = std::move(requester);
}

bool RequestElevation() {
    ElevationRequester requester;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        requester = gRequester;
    }
    if (!requester) {
        return false;
    }
    // A posted message: the front-end's thread does the work.
    requester();
    return true;
}

}  // namespace marlune
