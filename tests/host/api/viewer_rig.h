#pragma once
// A host as a technician's browser meets it, for the milestone test and the
// viewer benchmarks: a Direct listener behind the real gates with the
// session routes and a page of our own, and the state behind them (settings
// in a temporary folder, a trusted console-ticket key, the PIN, the relay's
// identity of this PC). Call PageSession::Prepare first: the listener binds
// the address of the network namespace it makes.

#include <sys/stat.h>

#include <ctime>
#include <string>
#include <thread>

#include "core/access/credential_store.h"
#include "host/api/host_state.h"
#include "host/api/session_routes.h"
#include "core/auth/direct_access_state.h"
#include "core/auth/request_gates.h"
#include "core/bridge/bridge_status.h"
#include "core/settings/settings_store.h"
#include "tests/rtc/peer/page_session.h"
#include "tests/testing/jws_signer.h"
#include "tests/testing/settings_helpers.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_machine.h"

namespace marlune::test {

class ViewerRig {
  public:
    static constexpr const char* kPin = "123456";
    static constexpr const char* kMachine = "123456789";
    static constexpr const char* kIssuer = "console.test.invalid";

    ~ViewerRig() {
        if (thread_.joinable()) {
            server_.Stop();
            thread_.join();
        }
        SessionTable doomed;
        {
            std::lock_guard<std::mutex> lock(state_.mutex);
            std::swap(doomed, state_.sessions);
        }
        if (started_) {
            ResetBridgeStatusForTesting();
            InitCredentials(false);
            testing_support::LeaveTestMachine();
        }
    }

    // Empty text, or why the host could not be set up.
    std::string Start() {
        started_ = true;
        chmod(dir_.path().c_str(), 0755);
        SetSettingsDirectory("");
        testing_support::UseTestMachine(dir_.path(), 3, 3);
        if (!signer_.ok() || !testing_support::TrustTicketKey(signer_.publicPem(), kIssuer)) {
            return "no console-ticket key";
        }
        InitCredentials(false);
        SetPinRequired(true);
        DirectConfig config;
        config.enabled = true;
        config.token = kPin;
        DirectAccess().SetConfig(config);
        ResetBridgeStatusForTesting();
        UpdateBridgeStatus([](BridgeStatus& s) {
            s.connected = true;
            s.id = kMachine;
            s.publicUrl = "https://relay.test.invalid/d/123456789";
        });
        server_.SetGate(DirectGate);
        // Every viewer's page comes from the one address of the namespace.
        server_.SetMaxConnectionsPerPeer(64);
        server_.Post("/api/auth", HandleAuth);
        RegisterSessionRoutes(server_, true, state_);
        const std::string page = testing_support::ReadFile(std::string(MARLUNE_SOURCE_DIR) +
                                                           "/tests/host/api/viewer_page.html");
        if (page.empty()) {
            return "the viewer page is missing";
        }
        server_.Get("/", [page](HttpRequest&, HttpResponse& res) {
            res.SetBody(page, "text/html; charset=utf-8");
        });
        port_ = server_.Listen(BrowserPeer::kAddress, 0);
        if (port_ <= 0) {
            return "the Direct listener could not bind";
        }
        thread_ = std::thread([this] { server_.Run(); });
        return {};
    }

    // Opens the page by a console-ticket link (signed by openssl) and
    // completes the login with the PIN; empty text or what went wrong.
    std::string OpenAndLogIn(PageSession& page) {
        const std::string url = "http://" + std::string(BrowserPeer::kAddress) + ":" +
                                std::to_string(port_) + "/?ticket=" + Ticket();
        std::string error = page.Open(url);
        if (!error.empty()) {
            return error;
        }
        nlohmann::json early = page.Eval("api('GET', '/api/sessions/x/stats')");
        if (early.value("status", 0) != 401) {
            return "before the PIN the API answered " + early.dump();
        }
        nlohmann::json auth = page.Eval("login('" + std::string(kPin) + "')");
        if (auth.value("status", 0) != 200 || auth["json"].value("passwordRequired", true)) {
            return "the PIN login failed: " + auth.dump();
        }
        return {};
    }

    HostState& state() { return state_; }
    const testing_support::TempDir& dir() const { return dir_; }

  private:
    std::string Ticket() {
        const long now = static_cast<long>(std::time(nullptr));
        const std::string payload =
            std::string("{\"iss\":\"") + kIssuer + "\",\"aud\":\"marlune-host\",\"sub\":\"" +
            kMachine + "\",\"jti\":\"viewer-" + std::to_string(now) + "-" +
            std::to_string(++tickets_) + "\",\"iat\":" + std::to_string(now - 5) +
            ",\"exp\":" + std::to_string(now + 55) + ",\"name\":\"Tecnico\"}";
        return signer_.SignWithOpenssl(R"({"alg":"ES256","kid":"crm-brenvik"})", payload);
    }

    testing_support::TempDir dir_;
    testing_support::JwsSigner signer_;
    HostState state_;
    HttpServer server_;
    std::thread thread_;
    int port_ = 0;
    int tickets_ = 0;
    bool started_ = false;
};

}  // namespace marlune::test
