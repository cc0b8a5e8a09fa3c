// The service's loops with host children that are real processes (a stand-
// in program), sessions of the test's own, and the real named events.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/sessions/session_mode.h"
#include "platform/folders/known_folders.h"
#include "platform/ipc/ipc_names.h"
#include "service/main/service_hooks.h"
#include "service/main/service_loops.h"
#include "service/main/service_main.h"
#include "tests/fakes/fake_session_provider.h"
#include "tests/testing/temp_dir.h"

namespace marlune {
namespace {

using namespace std::chrono_literals;
using platform::SessionRecord;
using platform::SessionState;

struct Spawned {
    pid_t pid = 0;
    long long atMs = 0;
    std::string display;
    std::string session;
    std::string args;
};

SessionRecord Session(uint32_t id, const std::string& user, bool remote,
                      SessionState state = SessionState::Active, const std::string& display = "") {
    SessionRecord r;
    r.id = id;
    r.userName = user;
    r.remote = remote;
    r.state = state;
    r.display = display;
    return r;
}

class ServiceLoopsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the service's named objects are root's";
        }
        platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, dir_ / "data");
        platform::SetIpcRoots(dir_ / "run", "marlune-svc-test" + std::to_string(getpid()));
        ResetMultiSessionModeForTesting();
        sessions_ = std::make_shared<platform::FakeSessionProvider>();
        platform::SetSessionProvider(sessions_);
        log_ = dir_ / "children.log";
        setenv("MARLUNE_FAKE_HOST_LOG", log_.c_str(), 1);
        setenv("MARLUNE_FAKE_HOST_MODE", "wait", 1);
        setenv("MARLUNE_FAKE_STOP_EVENT",
               platform::IpcObjectPath("Global\\Marlune.ServiceStop").c_str(), 1);
        unsetenv("MARLUNE_FAKE_MULTI");
        ServiceHooks& hooks = CurrentServiceHooks();
        hooks.ownExecutablePath = [] { return std::string(FAKE_HOST_CHILD); };
        hooks.eventLog = [this](const ChildExitEvent& e) {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(e);
        };
        hooks.ensureFirewallRules = [this] { Note("firewall"); };
        hooks.restoreSasPolicy = [this] { Note("restore-sas"); };
        hooks.removeSessionService = [this] { Note("remove-session-service"); };
        hooks.sendSasNow = [this] {
            Note("sas");
            return platform::Result<void>();
        };
    }

    void TearDown() override {
        ResetServiceHooks();
        platform::SetSessionProvider(nullptr);
        platform::SetIpcRoots("", "");
        platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, "");
        ResetMultiSessionModeForTesting();
    }

    void Note(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        notes_.push_back(what);
    }
    std::vector<std::string> Notes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return notes_;
    }
    std::vector<ChildExitEvent> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

    std::vector<Spawned> Children() const {
        std::vector<Spawned> out;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            Spawned s;
            std::string display, session, args;
            fields >> s.pid >> s.atMs >> display >> session >> args;
            s.display = display.substr(8);
            s.session = session.substr(8);
            s.args = args.substr(5);
            out.push_back(s);
        }
        return out;
    }

    // The log once it holds count children, or as it is after the time.
    std::vector<Spawned> WaitForChildren(size_t count,
                                         std::chrono::milliseconds limit = 10s) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::vector<Spawned> children = Children();
        while (children.size() < count && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
            children = Children();
        }
        return children;
    }

    void UseMultiSessionMode() {
        std::filesystem::create_directories(dir_ / "data/Marlune");
        ASSERT_TRUE(testing_support::WriteFile(dir_ / "data/Marlune/settings.json",
                                               "{\"sessions\":\"on\"}"));
        ResetMultiSessionModeForTesting();
        ASSERT_TRUE(MultiSessionMode());
        setenv("MARLUNE_FAKE_MULTI", "1", 1);
    }

    testing_support::TempDir dir_;
    std::shared_ptr<platform::FakeSessionProvider> sessions_;
    std::string log_;
    std::mutex mutex_;
    std::vector<std::string> notes_;
    std::vector<ChildExitEvent> events_;
};

// The loop on a thread of its own, stopped and joined at the end.
class LoopThread {
  public:
    LoopThread(ServiceEvents& events, bool sessionMode, bool multi = false)
        : events_(events), thread_([this, sessionMode, multi] {
              if (multi) {
                  RunMultiSessionLoop(events_);
              } else {
                  trayGone_ = RunSingleChildLoop(events_, sessionMode);
              }
              done_ = true;
          }) {}
    ~LoopThread() { Stop(); }
    // How long the loop took to end after the stop event.
    std::chrono::milliseconds Stop() {
        const auto start = std::chrono::steady_clock::now();
        events_.stop.Set();
        if (thread_.joinable()) {
            thread_.join();
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    }
    bool WaitDone(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done_ && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
        }
        return done_;
    }
    bool trayGone() const { return trayGone_; }

  private:
    ServiceEvents& events_;
    std::atomic<bool> done_{false};
    bool trayGone_ = false;
    std::thread thread_;
};

TEST_F(ServiceLoopsTest, TheChildRunsOnItsSessionsDisplayAndIsRestartedAfterItIsKilled) {
    sessions_->consoleId = 2;
    sessions_->Add(Session(2, "alice", false, SessionState::Active, ":5"));
    ServiceEvents events;
    LoopThread loop(events, false);
    std::vector<Spawned> children = WaitForChildren(1);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].display, ":5");
    EXPECT_EQ(children[0].session, "2");
    EXPECT_EQ(children[0].args, "--host");

    kill(children[0].pid, SIGKILL);
    children = WaitForChildren(2, 10s);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_GE(children[1].atMs - children[0].atMs, 4900);
    const std::vector<ChildExitEvent> events1 = Events();
    ASSERT_EQ(events1.size(), 1u);
    EXPECT_FALSE(events1[0].warning);
    EXPECT_NE(events1[0].text.find("with code 0x00000089 (137)"), std::string::npos)
        << events1[0].text;

    // A child that heeds its stop event ends well within the 3 s.
    EXPECT_LT(loop.Stop(), 3000ms);
    EXPECT_EQ(Events().size(), 1u);
}

TEST_F(ServiceLoopsTest, AHostThatEndsAtOnceIsStartedAtMostEveryFiveSeconds) {
    setenv("MARLUNE_FAKE_HOST_MODE", "exit:1", 1);
    sessions_->consoleId = 2;
    sessions_->Add(Session(2, "alice", false));
    ServiceEvents events;
    LoopThread loop(events, false);
    std::this_thread::sleep_for(11s);
    loop.Stop();
    const std::vector<Spawned> children = Children();
    ASSERT_GE(children.size(), 2u);
    EXPECT_LE(children.size(), 3u);
    for (size_t i = 1; i < children.size(); ++i) {
        EXPECT_GE(children[i].atMs - children[i - 1].atMs, 4900);
    }
    EXPECT_EQ(Events().size(), children.size());
}

TEST_F(ServiceLoopsTest, AChildThatIgnoresItsStopEventIsKilledAfterThreeSeconds) {
    setenv("MARLUNE_FAKE_HOST_MODE", "ignore", 1);
    sessions_->consoleId = 2;
    sessions_->Add(Session(2, "alice", false));
    ServiceEvents events;
    LoopThread loop(events, false);
    const std::vector<Spawned> children = WaitForChildren(1);
    ASSERT_EQ(children.size(), 1u);
    const auto took = loop.Stop();
    EXPECT_GE(took, 3000ms);
    EXPECT_LT(took, 4500ms);
    EXPECT_NE(kill(children[0].pid, 0), 0);  // gone, and reaped
}

TEST_F(ServiceLoopsTest, TheChildFollowsTheTargetSession) {
    // The console is logged off; two remote sessions with users: the
    // child stays on the console.
    sessions_->consoleId = 1;
    sessions_->Add(Session(1, "", false));
    sessions_->Add(Session(7, "bob", true));
    sessions_->Add(Session(8, "carol", true));
    ServiceEvents events;
    LoopThread loop(events, false);
    std::vector<Spawned> children = WaitForChildren(1);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].session, "1");

    // One remote session is left: the child moves there at once.
    auto remaining = std::make_shared<platform::FakeSessionProvider>();
    remaining->consoleId = 1;
    remaining->Add(Session(1, "", false));
    remaining->Add(Session(7, "bob", true));
    platform::SetSessionProvider(remaining);
    events.sessionChange.Set();
    children = WaitForChildren(2, 3s);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[1].session, "7");
    EXPECT_NE(kill(children[0].pid, 0), 0);
    EXPECT_TRUE(Events().empty());  // a child that was asked to stop is no event
}

TEST_F(ServiceLoopsTest, RequestsForCtrlAltDelAreServedBetweenWaits) {
    auto sas = platform::NamedEvent::Create("Global\\Marlune.SasRequest", false, false, 0600);
    ASSERT_TRUE(sas);
    ServiceEvents events;
    events.sasRequest = sas.get();
    LoopThread loop(events, false);
    for (int i = 0; i < 3; ++i) {
        sas->Set();
    }
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (Notes().empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Notes(), std::vector<std::string>{"sas"});
}

TEST_F(ServiceLoopsTest, TheSessionServiceEndsQuietlyWhenTheTrayHasGone) {
    setenv("MARLUNE_FAKE_HOST_MODE", "exit:80", 1);  // 336 as an exit status carries it
    sessions_->consoleId = 2;
    sessions_->Add(Session(2, "alice", false));
    ServiceEvents events;
    EXPECT_EQ(RunServiceBody(true, events), 0);
    const std::vector<Spawned> children = Children();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].args, "--host,--session");
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(Notes(), (std::vector<std::string>{"remove-session-service", "restore-sas"}));
}

TEST_F(ServiceLoopsTest, TheSessionServiceReportsAnyOtherEndAndStartsAnotherChild) {
    setenv("MARLUNE_FAKE_HOST_MODE", "exit:3", 1);
    sessions_->consoleId = 2;
    sessions_->Add(Session(2, "alice", false));
    ServiceEvents events;
    LoopThread loop(events, true);
    const std::vector<Spawned> children = WaitForChildren(2, 8s);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_FALSE(loop.trayGone());
    loop.Stop();
    ASSERT_GE(Events().size(), 1u);
    EXPECT_NE(Events()[0].text.find("(3)"), std::string::npos);
}

TEST_F(ServiceLoopsTest, MultiSessionModeRunsAtMostTwoHundredChildren) {
    UseMultiSessionMode();
    sessions_->consoleId = 1;
    for (uint32_t id = 1; id <= 201; ++id) {
        sessions_->Add(Session(id, "user" + std::to_string(id), id != 1));
    }
    ServiceEvents events;
    LoopThread loop(events, false, true);
    std::vector<Spawned> children = WaitForChildren(200, 30s);
    std::this_thread::sleep_for(3500ms);  // a second sweep adds none
    children = Children();
    EXPECT_EQ(children.size(), 200u);
    // The console's first, then the others in order: the last one waits.
    std::set<std::string> served;
    for (const Spawned& child : children) {
        served.insert(child.session);
    }
    EXPECT_EQ(served.size(), 200u);
    EXPECT_EQ(served.count("1"), 1u);
    EXPECT_EQ(served.count("201"), 0u);
    // One after another, each heeding its event: far from 200 times 3 s.
    EXPECT_LT(loop.Stop(), 60s);
    for (const Spawned& child : children) {
        EXPECT_NE(kill(child.pid, 0), 0);
    }
}

}  // namespace
}  // namespace marlune
