#include <gtest/gtest.h>

#include <memory>

#include "core/sessions/session_info.h"
#include "tests/fakes/fake_session_provider.h"

namespace marlune {

namespace {

using platform::SessionRecord;
using platform::SessionState;

SessionRecord Rec(uint32_t id, const char* user, SessionState state, bool remote) {
    SessionRecord r;
    r.id = id;
    r.userName = user;
    r.state = state;
    r.remote = remote;
    return r;
}

class SessionInfoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sessions_ = std::make_shared<platform::FakeSessionProvider>();
        platform::SetSessionProvider(sessions_);
    }
    void TearDown() override { platform::SetSessionProvider(nullptr); }
    std::shared_ptr<platform::FakeSessionProvider> sessions_;
};

TEST_F(SessionInfoTest, RecordFields) {
    SessionRecord r = Rec(4, "anna", SessionState::Disconnected, true);
    r.domain = "OFFICE";
    r.clientName = "laptop";
    r.clientAddress = "2001:db8::1";
    sessions_->Add(r);
    sessions_->Add(Rec(5, "", SessionState::Connected, false));
    SessionRecord v4 = Rec(6, "bob", SessionState::Active, true);
    v4.clientAddress = "198.51.100.3";
    sessions_->Add(v4);

    SessionInfo a = QuerySessionInfo(4);
    EXPECT_TRUE(a.hasUser);
    EXPECT_EQ(a.user, "OFFICE\\anna");
    EXPECT_EQ(a.client, "laptop");
    EXPECT_EQ(a.clientIp, "");  // not IPv4
    EXPECT_TRUE(a.remote);
    EXPECT_TRUE(a.disconnected);

    SessionInfo b = QuerySessionInfo(5);
    EXPECT_FALSE(b.hasUser);
    EXPECT_EQ(b.user, "");

    EXPECT_EQ(QuerySessionInfo(6).user, "bob");
    EXPECT_EQ(QuerySessionInfo(6).clientIp, "198.51.100.3");

    SessionInfo none = QuerySessionInfo(platform::kNoSession);
    EXPECT_FALSE(none.hasUser || none.remote || none.disconnected);
    EXPECT_TRUE(none.user.empty() && none.client.empty() && none.clientIp.empty());
}

TEST_F(SessionInfoTest, CurrentSessionFallsBackToTheConsole) {
    sessions_->consoleId = 2;
    EXPECT_EQ(CurrentSessionId(), 2u);
    sessions_->ownId = 9;
    EXPECT_EQ(CurrentSessionId(), 9u);
}

TEST_F(SessionInfoTest, ServiceTargetPrefersAConsoleUserThenASingleRemoteUser) {
    struct Case {
        const char* name;
        uint32_t console;
        std::vector<SessionRecord> records;
        uint32_t expected;
    } cases[] = {
        {"console user",
         1,
         {Rec(1, "anna", SessionState::Active, false), Rec(3, "bob", SessionState::Active, true)},
         1},
        {"one remote user",
         1,
         {Rec(1, "", SessionState::Connected, false), Rec(3, "bob", SessionState::Active, true)},
         3},
        {"two remote users",
         1,
         {Rec(1, "", SessionState::Connected, false), Rec(3, "bob", SessionState::Active, true),
          Rec(4, "eve", SessionState::Active, true)},
         1},
        {"disconnected remote user", 1, {Rec(3, "bob", SessionState::Disconnected, true)}, 1},
        {"local non-console user", 1, {Rec(3, "bob", SessionState::Active, false)}, 1},
        {"no console",
         platform::kNoSession,
         {Rec(0, "svc", SessionState::Active, true), Rec(3, "bob", SessionState::Active, true)},
         3},
    };
    for (auto& c : cases) {
        SetUp();
        sessions_->consoleId = c.console;
        for (auto& r : c.records)
            sessions_->Add(r);
        EXPECT_EQ(ServiceTargetSession(), c.expected) << c.name;
    }
}

TEST_F(SessionInfoTest, MultiSessionTargetsKeepOrderAndSkipTheIneligible) {
    sessions_->consoleId = 1;
    sessions_->Add(Rec(1, "", SessionState::Connected, false));
    sessions_->Add(Rec(7, "bob", SessionState::Disconnected, true));
    sessions_->Add(Rec(0, "svc", SessionState::Active, false));
    sessions_->Add(Rec(3, "anna", SessionState::Active, true));
    sessions_->Add(Rec(4, "", SessionState::Active, true));
    sessions_->Add(Rec(0x10000, "big", SessionState::Active, true));
    EXPECT_EQ(MultiSessionTargets(), (std::vector<uint32_t>{1, 7, 3}));
    sessions_->enumerateFails = true;
    EXPECT_EQ(MultiSessionTargets(), (std::vector<uint32_t>{1}));
}

TEST_F(SessionInfoTest, AddSessionInfoDescribesTheCurrentSession) {
    sessions_->ownId = 3;
    SessionRecord r = Rec(3, "anna", SessionState::Disconnected, true);
    r.clientName = "pc";
    r.clientAddress = "203.0.113.9";
    sessions_->Add(r);
    JsonValue o = JsonMakeObject();
    AddSessionInfo(o);
    EXPECT_EQ(JsonToString(o, false),
              "{\"user\":\"anna\",\"client\":\"pc\",\"clientIp\":\"203.0.113.9\",\"session\":3,"
              "\"state\":\"disconnected\"}");
}

}  // namespace

}  // namespace marlune
