#pragma once
// The host's local API as the panel's workers ask it: one JSON request at a
// time with the time-outs of the asking worker. The real one goes over the
// local host-API client; tests put a recording fake behind it.

#include <cstdint>
#include <string>

#include "apps/hostapi/host_api_client.h"
#include "core/json/json_value.h"
#include "platform/errors/result.h"

namespace marlune {

// The time-outs of the panel's own requests, and of the update requests
// (an answer can take a while).
constexpr HostApiTimeouts kPanelRequestTimeouts{2000, 2000, 2000, 4000};
constexpr HostApiTimeouts kUpdateRequestTimeouts{2000, 2000, 5000, 20000};

class PanelHost {
  public:
    virtual ~PanelHost() = default;
    // GET for an empty body, else POST: the reply, or the client's error
    // text.
    virtual platform::Result<JsonValue> Request(const std::string& path, const std::string& body,
                                                const HostApiTimeouts& timeouts) = 0;
};

// The host of this session (or of the panel's port override).
class LocalPanelHost final : public PanelHost {
  public:
    platform::Result<JsonValue> Request(const std::string& path, const std::string& body,
                                        const HostApiTimeouts& timeouts) override;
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
