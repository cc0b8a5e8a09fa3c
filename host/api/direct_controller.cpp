#include "host/api/direct_controller.h"

#include "core/access/credential_store.h"
#include "core/auth/direct_access_state.h"
#include "core/auth/request_gates.h"
#include "host/bridge/relay_streams.h"

namespace marlune {

DirectController::DirectController(HostState& state, bool seat) : state_(state), seat_(seat) {}

DirectController::~DirectController() {
    StopListener();
}

std::unique_ptr<HttpServer> DirectController::NewServer() {
    auto server = std::make_unique<HttpServer>();
    server->SetGate(DirectGate);
    server->SetTimeout(timeoutMs_);
    server->Post("/api/auth", HandleAuth);
    if (registrar_) {
        registrar_(*server);
    }
    return server;
}

platform::Result<uint16_t> DirectController::Bind(HttpServer& server, const DirectConfig& config) {
    int bound = -1;
    if (seat_) {
        // Reachable only through the relay.
        bound = server.ListenLoopback();
    } else {
        if (config.lan && firewall_) {
            firewall_(config.port);
            firewallPort_ = config.port;
        }
        bound = server.Listen(config.lan ? "0.0.0.0" : "127.0.0.1", config.port);
    }
    if (bound <= 0) {
        return platform::Error{"Could not bind Direct Network port " + std::to_string(config.port)};
    }
    return static_cast<uint16_t>(bound);
}

void DirectController::Start(std::unique_ptr<HttpServer> server, uint16_t port, bool lan) {
    StopListener();
    HttpServer* running = server.get();
    std::lock_guard<std::mutex> lock(mutex_);
    listener_.server = std::move(server);
    listener_.thread = std::thread([running] { running->Run(); });
    listener_.port = port;
    listener_.lan = lan;
    SetBridgeRelayTarget(port);
}

platform::Error DirectController::Fail(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastError_ = text;
    return platform::Error{text};
}

void DirectController::Applied(const DirectConfig& config) {
    retry = false;
    DirectAccess().SetConfig(config);
    std::lock_guard<std::mutex> lock(mutex_);
    lastError_.clear();
}

platform::Result<void> DirectController::Apply(const DirectConfig& config, bool save) {
    platform::Result<void> applied = ApplyListener(config, save);
    SyncFirewall();
    return applied;
}

void DirectController::SyncFirewall() {
    uint16_t wanted = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!seat_ && listener_.server && listener_.lan) {
            wanted = listener_.port;
        }
    }
    if (wanted == firewallPort_) {
        return;
    }
    if (wanted == 0) {
        CloseFirewall();
    } else if (firewall_) {
        // A move that failed left the old listener: its port opens again.
        firewall_(wanted);
        firewallPort_ = wanted;
    }
}

void DirectController::CloseFirewall() {
    if (firewallPort_ == 0) {
        return;
    }
    firewallPort_ = 0;
    if (firewallCloser_) {
        firewallCloser_();
    }
}

platform::Result<void> DirectController::ApplyListener(const DirectConfig& config, bool save) {
    if (!config.enabled) {
        if (save) {
            if (platform::Result<void> saved = SaveDirectConfig(config); !saved) {
                return saved;
            }
        }
        StopListener();
        Applied(config);
        return {};
    }
    Listener running;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running.port = listener_.server ? listener_.port : 0;
        running.lan = listener_.lan;
    }
    // A seat's listener is on loopback whatever the LAN flag says; elsewhere
    // a new LAN flag moves the listener, so the answer tells the truth.
    if (running.port != 0 && (seat_ || running.port == config.port) &&
        (seat_ || running.lan == config.lan)) {
        if (save) {
            if (platform::Result<void> saved = SaveDirectConfig(config); !saved) {
                return saved;
            }
        }
        Applied(config);
        return {};
    }
    const bool samePort = !seat_ && running.port == config.port;
    if (samePort) {
        // Only one listener can hold the port: the old one goes first.
        StopListener();
    }
    std::unique_ptr<HttpServer> server = NewServer();
    platform::Result<uint16_t> bound = Bind(*server, config);
    if (bound && save) {
        if (platform::Result<void> saved = SaveDirectConfig(config); !saved) {
            bound = platform::Error{saved.error()};
        }
    }
    if (!bound) {
        server.reset();
        if (samePort) {
            RestorePrevious();
        }
        return Fail(bound.error());
    }
    Start(std::move(server), bound.value(), config.lan);
    if (DirectAccess().Config().token != config.token) {
        ClearLoginSessions();
    }
    Applied(config);
    return {};
}

void DirectController::RestorePrevious() {
    // The listener that was there comes back; the monitor keeps trying when
    // even that fails.
    const DirectConfig previous = DirectAccess().Config();
    std::unique_ptr<HttpServer> server = NewServer();
    const platform::Result<uint16_t> bound = Bind(*server, previous);
    if (bound) {
        Start(std::move(server), bound.value(), previous.lan);
    } else {
        retry = true;
    }
}

void DirectController::StopListener() {
    Listener old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::swap(old, listener_);
    }
    if (old.server) {
        old.server->Stop();
    }
    if (old.thread.joinable()) {
        old.thread.join();
    }
    if (old.server) {
        SetBridgeRelayTarget(0);
    }
}

DirectConfig DirectController::Config() const {
    return DirectAccess().Config();
}

std::string DirectController::LastError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastError_;
}

uint16_t DirectController::Port() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return listener_.port;
}

bool DirectController::Running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return listener_.server != nullptr;
}

void DirectController::Retry() {
    std::lock_guard<std::mutex> lock(applyMutex_);
    const DirectConfig config = Config();
    if (!config.enabled || (Running() && (seat_ || Port() == config.port))) {
        retry = false;
        return;
    }
    (void)Apply(config, false);  // a failure stays in LastError(), the flag set
}

void DirectController::CloseDirectSessions() {
    std::vector<std::shared_ptr<RtcSession>> closing;
    {
        std::lock_guard<std::mutex> lock(state_.mutex);
        closing = state_.sessions.RemoveIf([](const SessionEntry& e) { return e.direct; });
    }
    closing.clear();  // the sessions end here, outside the shared mutex
}

}  // namespace marlune
