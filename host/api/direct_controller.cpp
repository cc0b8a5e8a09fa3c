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

int DirectController::Bind(HttpServer& server, const DirectConfig& config, std::string* error) {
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
        *error = "Could not bind Direct Network port " + std::to_string(config.port);
        return 0;
    }
    return bound;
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

void DirectController::Fail(const std::string& text, std::string* error) {
    if (error) {
        *error = text;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    lastError_ = text;
}

void DirectController::Applied(const DirectConfig& config) {
    retry = false;
    DirectAccess().SetConfig(config);
    std::lock_guard<std::mutex> lock(mutex_);
    lastError_.clear();
}

bool DirectController::Apply(const DirectConfig& config, bool save, std::string* error) {
    const bool applied = ApplyListener(config, save, error);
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

bool DirectController::ApplyListener(const DirectConfig& config, bool save, std::string* error) {
    std::string ignored;
    std::string& text = error ? *error : ignored;
    if (!config.enabled) {
        if (save && !SaveDirectConfig(config, &text)) {
            return false;
        }
        StopListener();
        Applied(config);
        return true;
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
        if (save && !SaveDirectConfig(config, &text)) {
            return false;
        }
        Applied(config);
        return true;
    }
    const bool samePort = !seat_ && running.port == config.port;
    if (samePort) {
        // Only one listener can hold the port: the old one goes first.
        StopListener();
    }
    std::unique_ptr<HttpServer> server = NewServer();
    std::string failure;
    int bound = Bind(*server, config, &failure);
    if (bound > 0 && save && !SaveDirectConfig(config, &failure)) {
        bound = 0;
    }
    if (bound <= 0) {
        server.reset();
        if (samePort) {
            RestorePrevious();
        }
        Fail(failure, &text);
        return false;
    }
    Start(std::move(server), static_cast<uint16_t>(bound), config.lan);
    if (DirectAccess().Config().token != config.token) {
        ClearLoginSessions();
    }
    Applied(config);
    return true;
}

void DirectController::RestorePrevious() {
    // The listener that was there comes back; the monitor keeps trying when
    // even that fails.
    const DirectConfig previous = DirectAccess().Config();
    std::unique_ptr<HttpServer> server = NewServer();
    std::string ignored;
    const int bound = Bind(*server, previous, &ignored);
    if (bound > 0) {
        Start(std::move(server), static_cast<uint16_t>(bound), previous.lan);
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
    Apply(config, false, nullptr);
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
