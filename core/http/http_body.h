#pragma once

#include <cstddef>
#include <functional>

namespace marlune {

// Receives body bytes piece by piece; false stops the transfer.
using BodySink = std::function<bool(const char* data, size_t length)>;

// Delivers a request body to a sink; true when the whole body arrived.
using BodyReader = std::function<bool(const BodySink& sink)>;

}  // namespace marlune
