#pragma once
// The host's local API as the panel's workers ask it: one JSON request at a
// time with the time-outs of the asking worker. The real one goes over the
// local host-API client; tests put a recording fake behind it.

#include <cstdint>
#include <string>

#include "core/json/json_value.h"

namespace marlune {

struct HostTimeouts {
    int resolveMs = 0;
    int connectMs = 0;
    int sendMs = 0;
    int receiveMs = 0;
};

// The time-outs of the status read every front-end does, of the panel's
// own requests, and of the update requests (an answer can take a while).
constexpr HostTimeouts kStatusTimeouts{1500, 1500, 1500, 3000};
constexpr HostTimeouts kPanelRequestTimeouts{2000, 2000, 2000, 4000};
constexpr HostTimeouts kUpdateRequestTimeouts{2000, 2000, 5000, 20000};

// The client's error texts.
constexpr char kHostUnavailable[] = "host unavailable";
constexpr char kHostRequestFailed[] = "host request failed";

class PanelHost {
  public:
    virtual ~PanelHost() = default;
    // GET for an empty body, else POST. An empty value on failure, with the
    // client's error text in *error.
    virtual JsonValue Request(const std::string& path, const std::string& body,
                              const HostTimeouts& timeouts, std::string* error) = 0;
};

// How a worker waits and tells time; tests run it on a fake.
class WorkerClock {
  public:
    virtual ~WorkerClock() = default;
    virtual int64_t NowMs() = 0;
    virtual void SleepMs(int ms) = 0;
};

WorkerClock& SystemWorkerClock();

}  // namespace marlune
