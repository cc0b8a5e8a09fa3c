#include <gtest/gtest.h>

#include "host/api/elevation_request.h"
#include "tests/host/api/api_fixture.h"

namespace marlune::test {
namespace {

using RemoteControl = ApiFixture;

std::string Controls(bool block, bool privacy, bool clipboard, const char* reason = nullptr) {
    std::string text = std::string(R"({"type":"session-controls","blockInput":)") +
                       (block ? "true" : "false") + R"(,"privacy":)" +
                       (privacy ? "true" : "false") + R"(,"clipboard":)" +
                       (clipboard ? "true" : "false") + R"(,"leaseMs":15000)";
    if (reason) {
        text += std::string(R"(,"reason":")") + reason + "\"";
    }
    return text + "}";
}

TEST_F(RemoteControl, ControlsBodyAndAnswer) {
    const std::string id = NewSession();
    const std::string path = "/api/sessions/" + id + "/controls";
    struct Case {
        const char* name;
        std::string body;
        int status;
        std::string answer;
    } cases[] = {
        {"not JSON", "{", 400, R"({"error":"Invalid JSON body"})"},
        {"not an object", "true", 400, R"({"error":"Invalid JSON body"})"},
        {"privacy as a number", R"({"privacy":1})", 400,
         R"({"error":"Expected a boolean privacy"})"},
        {"clipboard as text", R"({"blockInput":true,"clipboard":"no"})", 400,
         R"({"error":"Expected a boolean clipboard"})"},
        {"block", R"({"blockInput":true})", 200, Controls(true, false, true)},
        {"privacy null changes nothing", R"({"privacy":null})", 200, Controls(true, false, true)},
        {"clipboard off", R"({"clipboard":false})", 200, Controls(true, false, false)},
        {"clipboard off again", R"({"clipboard":false,"privacy":true})", 200,
         Controls(true, true, false)},
        {"all back", R"({"blockInput":false,"privacy":false,"clipboard":true})", 200,
         Controls(false, false, true)},
    };
    for (const Case& c : cases) {
        CurlResult r = Call("POST", path, c.body);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, c.answer) << c.name;
        if (c.status == 200) {
            EXPECT_EQ(r.Header("cache-control"), "no-store") << c.name;
        }
    }
    EXPECT_EQ(clipboardOffs_.load(), 1);  // only when it was newly switched off
    std::lock_guard<std::mutex> lock(controlMutex_);
    EXPECT_EQ(applied_, (InputBlockPair{false, false}));
}

TEST_F(RemoteControl, UnsupportedPrivacyIsRefusedBeforeAnyChange) {
    const std::string id = NewSession();
    privacySupported_ = false;
    CurlResult r =
        Call("POST", "/api/sessions/" + id + "/controls", R"({"blockInput":true,"privacy":true})");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body,
              R"({"error":"Lo schermo nero richiede Windows 10 versione 2004 o successiva sul PC )"
              R"(remoto.","code":"privacy-unsupported"})");
    EXPECT_FALSE(FlagsOf(id).blockInput);
    env_->peer()->Closed();
    r = Call("POST", "/api/sessions/" + id + "/controls", R"({"blockInput":true})");
    EXPECT_EQ(r.status, 404);
}

TEST_F(RemoteControl, LeaseExpiresAfter15000Ms) {
    const std::string id = NewSession();
    auto peer = OpenPeer(0);
    ASSERT_EQ(Call("POST", "/api/sessions/" + id + "/controls",
                   R"({"blockInput":true,"privacy":true,"clipboard":false})")
                  .status,
              200);
    tickMs_ += 15000;
    ApplySessionControls(state_);
    EXPECT_TRUE(FlagsOf(id).blockInput);
    EXPECT_TRUE(peer->sent().empty());
    tickMs_ += 1;
    ApplySessionControls(state_);
    EXPECT_FALSE(FlagsOf(id).blockInput);
    EXPECT_FALSE(FlagsOf(id).privacy);
    EXPECT_TRUE(FlagsOf(id).clipboardDisabled);  // not held by the lease
    EXPECT_EQ(peer->sent(), std::vector<std::string>{Controls(false, false, false, "timeout")});
    std::lock_guard<std::mutex> lock(controlMutex_);
    EXPECT_EQ(applied_, (InputBlockPair{false, false}));
}

TEST_F(RemoteControl, ControlsAliveKeepsTheFlags) {
    const std::string id = NewSession();
    auto peer = OpenPeer(0);
    ASSERT_EQ(Call("POST", "/api/sessions/" + id + "/controls", R"({"privacy":true})").status, 200);
    // The monitor's 200 ms ticks for a minute, the viewer renewing every 4 s.
    for (int tick = 1; tick <= 300; tick++) {
        tickMs_ += 200;
        if (tick % 20 == 0) {
            peer->Message("controls-alive");
        }
        ApplySessionControls(state_);
        ASSERT_TRUE(FlagsOf(id).privacy) << tick;
    }
    EXPECT_TRUE(peer->sent().empty());
    tickMs_ += 15001;
    ApplySessionControls(state_);
    EXPECT_FALSE(FlagsOf(id).privacy);
}

TEST_F(RemoteControl, TwoViewersShareOneAppliedState) {
    const std::string a = NewSession("127.0.0.2");
    const std::string b = NewSession("127.0.0.3");
    auto peerA = OpenPeer(0);
    auto peerB = OpenPeer(1);
    struct Step {
        const char* name;
        std::string id;
        std::string source;
        std::string body;
        InputBlockPair applied;
    } steps[] = {
        {"A wants privacy", a, "127.0.0.2", R"({"privacy":true})", {false, true}},
        {"B does not", b, "127.0.0.3", R"({"privacy":false})", {false, true}},
        {"B blocks input", b, "127.0.0.3", R"({"blockInput":true})", {true, true}},
        {"A clears privacy", a, "127.0.0.2", R"({"privacy":false})", {true, false}},
        {"B wants privacy too", b, "127.0.0.3", R"({"privacy":true})", {true, true}},
        {"B clears all", b, "127.0.0.3", R"({"blockInput":false,"privacy":false})", {false, false}},
    };
    for (const Step& s : steps) {
        CurlResult r = Call("POST", "/api/sessions/" + s.id + "/controls", s.body, s.source);
        EXPECT_EQ(r.status, 200) << s.name;
        std::lock_guard<std::mutex> lock(controlMutex_);
        EXPECT_EQ(applied_, s.applied) << s.name;
    }
    EXPECT_TRUE(peerA->sent().empty());
    EXPECT_TRUE(peerB->sent().empty());
}

TEST_F(RemoteControl, WhatCannotBeAppliedIsWithdrawn) {
    const std::string a = NewSession("127.0.0.2");
    const std::string b = NewSession("127.0.0.3");
    auto peerA = OpenPeer(0);
    auto peerB = OpenPeer(1);
    {
        std::lock_guard<std::mutex> lock(controlMutex_);
        canShowPrivacy_ = false;
    }
    CurlResult r = Call("POST", "/api/sessions/" + a + "/controls",
                        R"({"blockInput":true,"privacy":true})", "127.0.0.2");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, Controls(true, false, true));
    EXPECT_EQ(peerA->sent(), std::vector<std::string>{Controls(true, false, true, "failed")});
    r = Call("POST", "/api/sessions/" + b + "/controls", R"({"privacy":true})", "127.0.0.3");
    EXPECT_EQ(r.body, Controls(false, false, true));
    EXPECT_EQ(peerB->sent(), std::vector<std::string>{Controls(false, false, true, "failed")});
    EXPECT_TRUE(FlagsOf(a).blockInput);
    EXPECT_EQ(peerA->sent().size(), 1u);
}

TEST_F(RemoteControl, ControlStateEndsThisClientsSessions) {
    NewSession("127.0.0.2");
    NewSession("127.0.0.2");
    const std::string other = NewSession("127.0.0.3");
    auto first = OpenPeer(0);
    auto second = OpenPeer(1);
    auto third = OpenPeer(2);
    EXPECT_EQ(Call("GET", "/api/control-state", "", "127.0.0.2").body, R"({"viewing":true})");
    EXPECT_EQ(Call("GET", "/api/control-state", "", "127.0.0.4").body, R"({"viewing":false})");
    // Same address, another login: not this client's sessions.
    const std::string otherLogin = CreateLoginSession(true, true);
    EXPECT_EQ(Call("POST", "/api/control-state", "", "127.0.0.2", otherLogin).body,
              R"({"viewing":false})");
    EXPECT_EQ(TableSize(), 3u);

    CurlResult r = Call("POST", "/api/control-state", "", "127.0.0.2");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"viewing":false})");
    EXPECT_EQ(first->sent(), std::vector<std::string>{"direction-switched"});
    EXPECT_EQ(second->sent(), std::vector<std::string>{"direction-switched"});
    EXPECT_TRUE(first->destroyed());
    EXPECT_TRUE(second->destroyed());
    EXPECT_TRUE(third->sent().empty());
    EXPECT_EQ(TableSize(), 1u);
    EXPECT_TRUE(SessionOf(other));
}

TEST_F(RemoteControl, LoopbackRequestsOwnNoSession) {
    NewSession("127.0.0.1");
    const std::string origin = "http://127.0.0.1:" + std::to_string(loopbackPort_);
    CurlResult r = Curl("-X POST" + ApiTokenHeader() + "-H " + Quote("Origin: " + origin) + " " +
                        Quote(origin + "/api/control-state"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"viewing":false})");
    EXPECT_EQ(TableSize(), 1u);

    // Whatever a loopback request says it forwards for, it is no viewer.
    HttpRequest request;
    request.remoteAddress = "127.0.0.1";
    request.headers = {{"x-forwarded-for", "127.0.0.1"}, {"cookie", "lv_direct=" + cookie_}};
    EXPECT_EQ(SessionClientAddress(request, false), "");
    EXPECT_FALSE(SessionOwnerOf(request, false).Owns(SessionOwnerOf(request, true)));
}

TEST_F(RemoteControl, CtrlAltDelAnswers) {
    struct Case {
        const char* name;
        bool seat;
        bool localSystem;
        std::string error;
        int status;
        std::string body;
    } cases[] = {
        {"remote desktop seat", true, true, "", 409,
         R"({"error":"Ctrl+Alt+Canc non è disponibile nelle sessioni di Desktop remoto."})"},
        {"not the machine account", false, false,
         "Ctrl+Alt+Canc richiede i privilegi di amministratore sul PC remoto.", 409,
         R"({"error":"Ctrl+Alt+Canc richiede i privilegi di amministratore sul PC remoto.",)"
         R"("code":"needs-elevation"})"},
        {"service unreachable", false, true, "servizio assente", 409,
         R"({"error":"servizio assente"})"},
        {"requested", false, true, "", 200, R"({"ok":true})"},
    };
    for (const Case& c : cases) {
        seat_ = c.seat;
        localSystem_ = c.localSystem;
        sasError_ = c.error;
        CurlResult r = Call("POST", "/api/sas", "{}");
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
    }
}

TEST_F(RemoteControl, ElevationAnswers) {
    int requests = 0;
    struct Case {
        const char* name;
        bool localSystem;
        bool seat;
        bool frontEnd;
        int status;
        std::string body;
    } cases[] = {
        {"already the machine account", true, true, true, 200, R"({"ok":true,"elevated":true})"},
        {"remote desktop seat", false, true, true, 409,
         R"({"error":"Richiesta dei privilegi non disponibile nelle sessioni di Desktop remoto."})"},
        {"no front-end", false, false, false, 409,
         R"({"error":"Richiesta dei privilegi non disponibile su questo PC."})"},
        {"front-end asks", false, false, true, 200, R"({"ok":true,"requested":true})"},
    };
    for (const Case& c : cases) {
        localSystem_ = c.localSystem;
        seat_ = c.seat;
        SetElevationRequester(c.frontEnd ? ElevationRequester([&] { requests++; }) : nullptr);
        CurlResult r = Call("POST", "/api/elevate", "{}");
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
    }
    SetElevationRequester(nullptr);
    EXPECT_EQ(requests, 1);
}

}  // namespace
}  // namespace marlune::test
