#include "host/bridge/bridge_session.h"

#include <chrono>

#include "host/bridge/bridge_protocol.h"
#include "platform/clock/host_clock.h"

namespace marlune {

namespace {

constexpr uint16_t kNormalClosure = 1000;

std::mutex g_timingsMutex;
BridgeTimings g_timings;

bool SendMessage(BridgeSession& session, std::string_view bytes,
                 platform::WebSocketMessageKind kind) {
    if (session.closed) {
        return false;
    }
    std::lock_guard<std::mutex> lock(session.sendMutex);
    if (session.closed) {
        return false;
    }
    if (!session.socket->Send(bytes, kind)) {
        session.closed = true;
        return false;
    }
    return true;
}

}  // namespace

BridgeTimings BridgeTimings::Scaled(int64_t factor) const {
    BridgeTimings t = *this;
    for (int64_t* value : {&t.tickMs, &t.pingIntervalMs, &t.silenceLimitMs, &t.registrationLimitMs,
                           &t.finishWaitMs, &t.streamDrainMs, &t.backoffFirstMs, &t.backoffMaxMs,
                           &t.longSessionMs, &t.idleRecheckMs, &t.activityIntervalMs}) {
        *value = std::max<int64_t>(1, *value / factor);
    }
    return t;
}

BridgeTimings CurrentBridgeTimings() {
    std::lock_guard<std::mutex> lock(g_timingsMutex);
    return g_timings;
}

void SetBridgeTimings(const BridgeTimings& timings) {
    std::lock_guard<std::mutex> lock(g_timingsMutex);
    g_timings = timings;
}

bool SendRelayFrame(BridgeSession& session, uint8_t type, uint32_t streamId,
                    std::string_view payload) {
    if (session.closed) {
        return false;
    }
    return SendMessage(session, EncodeRelayFrame(type, streamId, payload),
                       platform::WebSocketMessageKind::kBinary);
}

bool SendRelayText(BridgeSession& session, std::string_view text) {
    return SendMessage(session, text, platform::WebSocketMessageKind::kText);
}

void CloseIfSendMutexFree(BridgeSession& session) {
    std::unique_lock<std::mutex> lock(session.sendMutex, std::try_to_lock);
    if (lock.owns_lock()) {
        session.socket->Close(kNormalClosure);
    }
}

}  // namespace marlune
