#pragma once
// The Direct listener: a second HttpServer behind the Direct gate, started,
// replaced and stopped whenever the Direct settings are applied (at start,
// by POST /api/direct and by the monitor's retries). Callers of Apply hold
// applyMutex(), which comes before the host's shared mutex.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/direct/direct_config.h"
#include "core/http/http_server.h"
#include "host/api/host_state.h"

namespace marlune {

class DirectController {
  public:
    // Registers the device and session routes on a new Direct server.
    using RouteRegistrar = std::function<void(HttpServer& server)>;
    // Opens the port in the machine's firewall for LAN access (null: none).
    using FirewallOpener = std::function<void(uint16_t port)>;
    // Closes what the opener opened.
    using FirewallCloser = std::function<void()>;

    DirectController(HostState& state, bool seat);
    ~DirectController();
    DirectController(const DirectController&) = delete;
    DirectController& operator=(const DirectController&) = delete;

    void SetRouteRegistrar(RouteRegistrar registrar) { registrar_ = std::move(registrar); }
    void SetFirewallOpener(FirewallOpener opener) { firewall_ = std::move(opener); }
    void SetFirewallCloser(FirewallCloser closer) { firewallCloser_ = std::move(closer); }
    // Connections of the Direct servers time out after this long (tests).
    void SetConnectionTimeout(int milliseconds) { timeoutMs_ = milliseconds; }

    std::mutex& applyMutex() { return applyMutex_; }

    // Applies the configuration, saving it first when asked; the error text
    // (the last Direct error keeps it) when the listener could not be
    // started. The caller holds applyMutex().
    platform::Result<void> Apply(const DirectConfig& config, bool save);
    // Stops and joins the listener; the relay then has no target.
    void StopListener();
    // Closes the firewall port the controller opened, if it did (at the
    // host's end, after StopListener). The caller holds applyMutex().
    void CloseFirewall();

    // The configuration last applied and the text of the last failure.
    DirectConfig Config() const;
    std::string LastError() const;
    uint16_t Port() const;
    bool Running() const;
    bool seat() const { return seat_; }

    // Set when applying failed at start; the monitor retries while it is.
    std::atomic<bool> retry{false};
    // The monitor's retry (every 2 s while the flag is set).
    void Retry();

    // Ends every viewer session that came over Direct.
    void CloseDirectSessions();

  private:
    struct Listener {
        std::unique_ptr<HttpServer> server;
        std::thread thread;
        uint16_t port = 0;
        bool lan = false;
    };

    std::unique_ptr<HttpServer> NewServer();
    platform::Result<void> ApplyListener(const DirectConfig& config, bool save);
    // The bound port.
    platform::Result<uint16_t> Bind(HttpServer& server, const DirectConfig& config);
    void RestorePrevious();
    void Start(std::unique_ptr<HttpServer> server, uint16_t port, bool lan);
    // Keeps the text as the last Direct error.
    platform::Error Fail(const std::string& text);
    void Applied(const DirectConfig& config);
    // The port stays open in the firewall only while a LAN listener has it.
    void SyncFirewall();

    HostState& state_;
    const bool seat_;
    RouteRegistrar registrar_;
    FirewallOpener firewall_;
    FirewallCloser firewallCloser_;
    // The port the opener was last given, 0 when closed (under applyMutex_).
    uint16_t firewallPort_ = 0;
    int timeoutMs_ = HttpServer::kDefaultTimeoutMs;
    std::mutex applyMutex_;
    mutable std::mutex mutex_;  // the listener record and the last error
    Listener listener_;
    std::string lastError_;
};

}  // namespace marlune
