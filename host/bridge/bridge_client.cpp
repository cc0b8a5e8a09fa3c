#include "host/bridge/bridge_client.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/bridge/bridge_config.h"
#include "core/bridge/bridge_status.h"
#include "core/http/http_responses.h"
#include "core/json/json_value.h"
#include "core/prefs/device_identity.h"
#include "core/sessions/seat.h"
#include "core/settings/settings_store.h"
#include "host/bridge/bridge_protocol.h"
#include "host/bridge/bridge_session.h"
#include "host/bridge/relay_streams.h"
#include "platform/clock/host_clock.h"
#include "update/version/program_version.h"

namespace marlune {

namespace {

struct ClientControl {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    uint64_t generation = 0;
    std::thread thread;
};

ClientControl& Control() {
    static ClientControl control;
    return control;
}

struct CurrentSession {
    std::mutex mutex;
    std::shared_ptr<BridgeSession> session;
    bool lastHidden = false;
    std::string lastSeat;
    bool activityPending = false;
    int64_t lastActivityMs = 0;  // 0: never
};

CurrentSession& Current() {
    static CurrentSession current;
    return current;
}

bool IsRegisteredCurrent(const CurrentSession& current) {
    return current.session && current.session->registered;
}

void BridgeKeepalive(std::shared_ptr<BridgeSession> session, uint64_t generation) {
    const BridgeTimings timings = CurrentBridgeTimings();
    const int64_t start = platform::host_clock::MonotonicMs();
    int64_t lastPing = start;
    ClientControl& control = Control();
    std::unique_lock<std::mutex> lock(control.mutex);
    for (;;) {
        control.changed.wait_for(lock, std::chrono::milliseconds(timings.tickMs));
        if (control.stop || control.generation != generation || session->closed) {
            break;
        }
        const int64_t now = platform::host_clock::MonotonicMs();
        if (session->registered ? now - session->lastReceiveMs > timings.silenceLimitMs
                                : now - start > timings.registrationLimitMs) {
            break;
        }
        if (session->registered && now - lastPing >= timings.pingIntervalMs) {
            lastPing = now;
            lock.unlock();
            const bool sent = SendRelayFrame(*session, kRelayPing, 0);
            lock.lock();
            if (!sent) {
                break;
            }
        }
    }
    lock.unlock();
    session->closed = true;
    CloseIfSendMutexFree(*session);
    std::unique_lock<std::mutex> finish(session->finishMutex);
    if (!session->finishChanged.wait_for(finish, std::chrono::milliseconds(timings.finishWaitMs),
                                         [&] { return session->finished; })) {
        // Wakes the receive loop; the descriptor stays until the session ends.
        session->handleClosed = true;
        session->socket->Shutdown();
    }
}

std::string OpenErrorText(const platform::WebSocketOpenError& error) {
    switch (error.failure) {
        case platform::WebSocketOpenFailure::kStatus:
            return "Il server Bridge ha risposto " + std::to_string(error.httpStatus);
        case platform::WebSocketOpenFailure::kUpgrade:
            return BridgeErrorText("WebSocket", error.systemError);
        default:
            return BridgeErrorText("Connessione al server Bridge", error.systemError);
    }
}

std::string BuildHello(const BridgeConfig& config, const std::string& deviceKey) {
    HelloFields fields;
    fields.deviceKey = deviceKey;
    const bool seat = SeatActive();
    fields.name = seat ? SeatDisplayName() : computer_display_name();
    fields.version = program_version();
    fields.hidden = config.hidden;
    fields.enrollToken = config.enrollToken;
    if (seat) {
        fields.seat = JsonMakeObject();
        AddSeatRegistration(fields.seat, deviceKey);
    }
    return HelloMessage(std::move(fields));
}

// Stores the relay identity unless it is the stored one and no enrolment
// token is left to forget (the token is used once).
void RememberIdentity(const Welcome& welcome) {
    JsonValue settings = LoadSettings();
    JsonRef stored = JsonGet(settings, "bridge");
    if (JsonGetString(stored, "id", "") == welcome.id &&
        JsonGetString(stored, "publicUrl", "") == welcome.url &&
        !JsonHasValue(JsonGet(stored, "enrollToken"))) {
        return;
    }
    (void)SaveSettings([&](JsonValue& s) {
        JsonRef section = JsonGet(s, "bridge");
        if (!JsonIsObject(section)) {
            section = JsonSetObject(s, "bridge");
        }
        JsonSetString(section, "id", welcome.id);
        JsonSetString(section, "publicUrl", welcome.url);
        JsonRemove(section, "enrollToken");
    });
}

void Register(BridgeSession& session, const Welcome& welcome) {
    session.lastReceiveMs = platform::host_clock::MonotonicMs();
    session.registered = true;
    UpdateBridgeStatus([&](BridgeStatus& status) {
        status.connected = true;
        status.error.clear();
        status.id = welcome.id;
        status.publicUrl = welcome.url;
        status.publicIp = welcome.publicIp;
    });
    if (welcome.time) {
        SetRelayServerTime(*welcome.time);
    }
    RememberIdentity(welcome);
}

// Makes the session current and brings the relay up to date with what
// changed while it was not.
void MakeCurrent(const std::shared_ptr<BridgeSession>& session, bool helloHidden,
                 const std::string& helloSeat) {
    CurrentSession& current = Current();
    std::lock_guard<std::mutex> lock(current.mutex);
    current.session = session;
    if (current.activityPending && SendRelayText(*session, kActivityMessage)) {
        current.activityPending = false;
        current.lastActivityMs = platform::host_clock::MonotonicMs();
    }
    current.lastHidden = helloHidden;
    const bool hidden = LoadBridgeConfig().hidden;
    if (hidden != current.lastHidden && SendRelayText(*session, VisibilityMessage(hidden))) {
        current.lastHidden = hidden;
    }
    current.lastSeat = helloSeat;
    if (SeatActive()) {
        const std::string seat = SeatStatusJson();
        if (seat != current.lastSeat && SendRelayText(*session, seat)) {
            current.lastSeat = seat;
        }
    }
}

void ReceiveLoop(const std::shared_ptr<BridgeSession>& session) {
    std::string message;
    platform::WebSocketMessageKind kind;
    while (!session->closed && session->socket->Receive(&message, &kind)) {
        session->lastReceiveMs = platform::host_clock::MonotonicMs();
        if (kind == platform::WebSocketMessageKind::kBinary) {
            DispatchRelayFrame(session, message);
        }
    }
}

void TearDown(const std::shared_ptr<BridgeSession>& session, std::thread& keepalive) {
    {
        CurrentSession& current = Current();
        std::lock_guard<std::mutex> lock(current.mutex);
        if (current.session == session) {
            current.session.reset();
        }
    }
    {
        std::lock_guard<std::mutex> lock(session->finishMutex);
        session->finished = true;
        session->finishChanged.notify_all();
    }
    session->closed = true;
    Control().changed.notify_all();
    keepalive.join();
    CloseAllRelayStreams(*session);
    if (!session->handleClosed) {
        CloseIfSendMutexFree(*session);
        session->socket->Shutdown();
    }
}

bool RunBridgeSession(const BridgeConfig& config, const std::string& deviceKey,
                      uint64_t generation) {
    const std::optional<RelayEndpoint> endpoint = ParseRelayUrl(config.url);
    if (!endpoint) {
        SetBridgeError("URL del server Bridge non valido");
        return false;
    }
    UpdateBridgeStatus([&](BridgeStatus& status) { status.server = config.url; });
    platform::WebSocketTarget target;
    target.host = endpoint->host;
    target.port = endpoint->port;
    target.path = endpoint->path;
    target.tls = endpoint->tls;
    target.userAgent = "Marlune-Bridge/" + program_version();
    target.timeoutMs = CurrentBridgeTimings().handshakeTimeoutMs;
    target.caFile = config.caFile;
    platform::WebSocketOpenError openError;
    std::unique_ptr<platform::WebSocketConnection> connection =
        platform::WebSocketConnection::Open(target, &openError);
    if (!connection) {
        SetBridgeError(OpenErrorText(openError));
        return false;
    }
    auto session = std::make_shared<BridgeSession>(std::move(connection));
    session->lastReceiveMs = platform::host_clock::MonotonicMs();
    std::thread keepalive(BridgeKeepalive, session, generation);

    const bool sent = SendRelayText(*session, BuildHello(config, deviceKey));
    const std::string helloSeat = SeatActive() ? SeatStatusJson() : std::string();
    std::string answer;
    platform::WebSocketMessageKind kind = platform::WebSocketMessageKind::kBinary;
    if (!sent || !session->socket->Receive(&answer, &kind) ||
        kind != platform::WebSocketMessageKind::kText) {
        SetBridgeError("Il server Bridge non ha risposto alla registrazione");
    } else if (const Welcome welcome = ParseWelcome(answer); !welcome.accepted) {
        SetBridgeError(welcome.message.empty() ? "Registrazione rifiutata dal server Bridge"
                                               : "Bridge: " + welcome.message);
    } else {
        Register(*session, welcome);
        MakeCurrent(session, config.hidden, helloSeat);
        ReceiveLoop(session);
    }
    TearDown(session, keepalive);
    const bool registered = session->registered;
    if (registered) {
        UpdateBridgeStatus([](BridgeStatus& status) {
            status.connected = false;
            status.publicIp.clear();
            if (status.error.empty()) {
                status.error = "Connessione al server Bridge interrotta";
            }
        });
    }
    return registered;
}

void BridgeLoop() {
    const BridgeTimings timings = CurrentBridgeTimings();
    ClientControl& control = Control();
    int64_t backoff = timings.backoffFirstMs;
    for (;;) {
        uint64_t generation = 0;
        {
            std::lock_guard<std::mutex> lock(control.mutex);
            if (control.stop) {
                break;
            }
            generation = control.generation;
        }
        const BridgeConfig config = LoadBridgeConfig();
        bool idle = true;
        if (!config.enabled || config.url.empty()) {
            UpdateBridgeStatus([&](BridgeStatus& status) {
                status.connected = false;
                status.error.clear();
                status.server = config.url;
            });
        } else if (const std::string key = GetDeviceKey(); key.empty()) {
            SetBridgeError("Impossibile generare la chiave del dispositivo");
        } else {
            const int64_t start = platform::host_clock::MonotonicMs();
            RunBridgeSession(config, key, generation);
            if (platform::host_clock::MonotonicMs() - start > timings.longSessionMs) {
                backoff = timings.backoffFirstMs;
            }
            idle = false;
        }
        std::unique_lock<std::mutex> lock(control.mutex);
        control.changed.wait_for(lock,
                                 std::chrono::milliseconds(idle ? timings.idleRecheckMs : backoff),
                                 [&] { return control.stop || control.generation != generation; });
        if (control.stop) {
            break;
        }
        if (control.generation != generation) {
            backoff = timings.backoffFirstMs;
        } else if (!idle) {
            backoff = std::min(backoff * 2, timings.backoffMaxMs);
        }
    }
    UpdateBridgeStatus([](BridgeStatus& status) { status.connected = false; });
}

}  // namespace

void StartBridgeClient() {
    ClientControl& control = Control();
    std::lock_guard<std::mutex> lock(control.mutex);
    if (control.thread.joinable()) {
        return;
    }
    SetRelayConnectionCheck(IsBridgeRelayConnection);
    control.stop = false;
    control.thread = std::thread(BridgeLoop);
}

void StopBridgeClient() {
    ClientControl& control = Control();
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(control.mutex);
        control.stop = true;
        thread = std::move(control.thread);
        control.changed.notify_all();
    }
    if (thread.joinable()) {
        thread.join();
    }
}

void RestartBridgeClient() {
    ClientControl& control = Control();
    std::lock_guard<std::mutex> lock(control.mutex);
    ++control.generation;
    control.changed.notify_all();
}

void BridgeSendActivity() {
    const int64_t interval = CurrentBridgeTimings().activityIntervalMs;
    CurrentSession& current = Current();
    std::lock_guard<std::mutex> lock(current.mutex);
    const int64_t now = platform::host_clock::MonotonicMs();
    if (current.lastActivityMs != 0 && now - current.lastActivityMs < interval) {
        return;
    }
    if (IsRegisteredCurrent(current) && SendRelayText(*current.session, kActivityMessage)) {
        current.lastActivityMs = now;
        current.activityPending = false;
    } else {
        current.activityPending = true;
    }
}

void BridgeAnnounceHidden() {
    const bool hidden = LoadBridgeConfig().hidden;
    CurrentSession& current = Current();
    std::lock_guard<std::mutex> lock(current.mutex);
    if (IsRegisteredCurrent(current) && hidden != current.lastHidden &&
        SendRelayText(*current.session, VisibilityMessage(hidden))) {
        current.lastHidden = hidden;
    }
}

void BridgeRefreshSeat() {
    if (!SeatActive()) {
        return;
    }
    const std::string seat = SeatStatusJson();
    CurrentSession& current = Current();
    std::lock_guard<std::mutex> lock(current.mutex);
    if (IsRegisteredCurrent(current) && seat != current.lastSeat &&
        SendRelayText(*current.session, seat)) {
        current.lastSeat = seat;
    }
}

}  // namespace marlune
