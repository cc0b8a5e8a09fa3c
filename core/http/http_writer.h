#pragma once

#include <cstddef>

namespace marlune {

struct HttpResponse;

// Sends everything, at most 64 KiB per call; false when a call sends nothing.
bool SendAll(int fd, const char* data, size_t length);

// Adds the standard headers and Content-Length (and Connection: close when
// closing), then sends the head and, unless headOnly, the body.
bool WriteResponse(int fd, HttpResponse& response, bool headOnly, bool close);

}  // namespace marlune
