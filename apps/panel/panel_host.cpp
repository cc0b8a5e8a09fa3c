#include "apps/panel/panel_host.h"

#include <chrono>
#include <thread>

namespace marlune {

namespace {

class SystemClock final : public WorkerClock {
  public:
    int64_t NowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void SleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

platform::Result<JsonValue> LocalPanelHost::Request(const std::string& path,
                                                    const std::string& body,
                                                    const HostApiTimeouts& timeouts) {
    const HostApiConnection connection(HostApiEndpoint(), timeouts);
    std::string error;
    JsonValue reply = HostApiRequest(connection, path, body, &error);
    if (!JsonHasValue(reply)) {
        return platform::Error{std::move(error)};
    }
    return reply;
}

WorkerClock& SystemWorkerClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace marlune
