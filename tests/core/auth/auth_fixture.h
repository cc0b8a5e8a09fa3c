#pragma once
// A real listening server behind one of the gates, requests made with curl,
// and the host state the gates read (settings in a temporary folder, an
// injected clock, the relay identity and the Direct configuration).

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/access/credential_store.h"
#include "core/auth/direct_access_state.h"
#include "core/auth/request_gates.h"
#include "core/bridge/bridge_status.h"
#include "core/http/http_responses.h"
#include "core/http/http_server.h"
#include "platform/clock/host_clock.h"
#include "tests/core/settings/settings_fixture.h"
#include "tests/testing/jws_signer.h"
#include "tests/testing/settings_helpers.h"

namespace marlune {

struct CurlResult {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-cased names
    std::string body;

    std::string Header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool Has(const std::string& name) const { return headers.count(name) != 0; }
};

class AuthFixture : public SettingsFixture {
  protected:
    static constexpr int64_t kWallMs = 1800000000000;
    static constexpr const char* kMachine = "123456789";
    static constexpr const char* kIssuer = "console.test.invalid";
    // The API token a test's loopback gate is configured with, and the
    // header that sends it, as a front-end reads it from the API block.
    static constexpr const char* kApiToken =
        "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    static std::string ApiTokenHeader() {
        return std::string(" -H 'X-Marlune-Token: ") + kApiToken + "' ";
    }

    void SetUp() override {
        SettingsFixture::SetUp();
        ASSERT_TRUE(signer_.ok());
        ASSERT_TRUE(testing_support::TrustTicketKey(signer_.publicPem(), kIssuer));
        platform::host_clock::SetForTesting([this] { return wallMs_.load(); },
                                            [this] { return tickMs_.load(); });
        InitCredentials(true);
        {
            std::lock_guard<std::mutex> lock(DirectAccess().mutex());
            DirectAccess().ResetLocked();
        }
        DirectConfig config;
        config.enabled = true;
        config.token = "123456";
        DirectAccess().SetConfig(config);
        ResetBridgeStatusForTesting();
        UpdateBridgeStatus([](BridgeStatus& s) {
            s.connected = true;
            s.id = kMachine;
            s.publicUrl = "https://relay.test.invalid/d/123456789";
        });
    }

    void TearDown() override {
        StopServer();
        ResetBridgeStatusForTesting();
        {
            std::lock_guard<std::mutex> lock(DirectAccess().mutex());
            DirectAccess().ResetLocked();
        }
        InitCredentials(false);
        platform::host_clock::SetForTesting(nullptr, nullptr);
        SettingsFixture::TearDown();
    }

    // Routes that answer {"route": path}, behind the given gate.
    void StartServer(RequestGate gate) {
        auto answer = [](HttpRequest& req, HttpResponse& res) {
            JsonValue v = JsonMakeObject();
            JsonSetString(v, "route", req.path);
            SendJson(res, v);
        };
        server_.SetGate(std::move(gate));
        server_.SetTimeout(10000);
        for (const char* p : {"/", "/app.js", "/display/2", "/api/status", "/api/settings",
                              "/api/settings/{id}", "/api/direct/addresses", "/api/bridgework"}) {
            server_.Get(p, answer);
        }
        for (const char* p :
             {"/api/offer", "/api/clipboard", "/api/sessions/{session}/clipboard/feed",
              "/api/sessions/{session}/clipboard/virtual", "/", "/api/direct"}) {
            server_.Post(p, answer);
        }
        server_.Post("/api/auth", HandleAuth);
        port_ = server_.ListenLoopback();
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.Run(); });
    }
    void StopServer() {
        if (thread_.joinable()) {
            server_.Stop();
            thread_.join();
        }
    }

    std::string Url(const std::string& pathAndQuery) const {
        return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
    }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    static std::string Quote(const std::string& s) {
        std::string out = "'";
        for (char c : s) {
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return out + "'";
    }

    // curl with the given arguments (already quoted); one request, bounded
    // in time.
    CurlResult Curl(const std::string& args) const {
        testing_support::TempDir dir;
        const std::string cmd = "curl -sS --max-time 20 -o " + Quote(dir / "body") + " -D " +
                                Quote(dir / "head") + " -w '%{http_code}' " + args + " 2>/dev/null";
        CurlResult r;
        r.status = atoi(testing_support::RunCommand(cmd).c_str());
        r.body = testing_support::ReadFile(dir / "body");
        std::string head = testing_support::ReadFile(dir / "head");
        size_t pos = 0;
        while (pos < head.size()) {
            size_t end = head.find("\r\n", pos);
            if (end == std::string::npos)
                end = head.size();
            std::string line = head.substr(pos, end - pos);
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = ToLower(line.substr(0, colon));
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value[0] == ' ')
                    value.erase(0, 1);
                r.headers[name] = value;
            }
            pos = end + 2;
        }
        return r;
    }

    static std::string ToLower(std::string s) {
        for (char& c : s)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return s;
    }

    static std::string CookieOf(const CurlResult& r) {
        const std::string sc = r.Header("set-cookie");
        const std::string prefix = "lv_direct=";
        if (sc.rfind(prefix, 0) != 0)
            return {};
        return sc.substr(prefix.size(), sc.find(';') - prefix.size());
    }

    // A valid ticket for this machine, issued now.
    std::string Ticket(const std::string& jti, const std::string& sub = kMachine) const {
        const int64_t now = kWallMs / 1000;
        const std::string payload =
            std::string("{\"iss\":\"") + kIssuer + "\",\"aud\":\"marlune-host\",\"sub\":\"" + sub +
            "\",\"jti\":\"" + jti + "\",\"iat\":" + std::to_string(now - 5) +
            ",\"exp\":" + std::to_string(now + 55) + ",\"name\":\"Tecnico\"}";
        return signer_.SignWithOpenssl(R"({"alg":"ES256","kid":"crm-brenvik"})", payload);
    }

    // Logs in with a fresh ticket; returns the cookie's token.
    std::string LoginWithTicket(const std::string& jti) {
        CurlResult r = Curl(Quote(Url("/?ticket=" + Ticket(jti))));
        EXPECT_EQ(r.status, 302) << r.body;
        return CookieOf(r);
    }

    CurlResult PostAuth(const std::string& cookie, const std::string& json,
                        const std::string& source = "") const {
        std::string args =
            "-X POST -H " + Quote("Origin: " + Origin()) + " -H 'Content-Type: application/json'";
        if (!cookie.empty())
            args += " -H " + Quote("Cookie: lv_direct=" + cookie);
        if (!source.empty())
            args += " --interface " + source;
        return Curl(args + " --data-binary " + Quote(json) + " " + Quote(Url("/api/auth")));
    }

    testing_support::JwsSigner signer_;
    std::atomic<int64_t> wallMs_{kWallMs};
    std::atomic<int64_t> tickMs_{1000000};
    HttpServer server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace marlune
