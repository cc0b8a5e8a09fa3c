#include "apps/tray/tray_start.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace marlune {
namespace {

class FakeMutex final : public HeldMutex {
  public:
    FakeMutex(std::set<std::string>& held, std::string name) : held_(held), name_(name) {
        held_.insert(name_);
    }
    ~FakeMutex() override { held_.erase(name_); }

  private:
    std::set<std::string>& held_;
    std::string name_;
};

// The outside world of the start sequence, with a log of what it was asked.
class FakeSystem final : public TrayStartSystem {
  public:
    bool serviceUsable = false;
    std::string servicePath;
    std::string ownPath = "/opt/Marlune/marlune";
    bool sameFile = false;
    bool launchWorks = true;
    bool hostRunning = false;
    bool serviceStarts = true;
    bool secondary = false;
    bool setupWorks = false;
    bool sessionServiceStarts = true;
    bool otherTrayGoes = true;
    bool mutexFails = false;
    std::set<std::string> othersHold;  // held by another process
    std::set<std::string> ours;
    std::vector<std::string> log;
    int64_t now = 0;

    bool IsServiceUsable() override { return serviceUsable; }
    std::string ServiceBinaryPath() override { return servicePath; }
    bool EnsureMainServiceRunning(bool allowElevation) override {
        log.push_back(allowElevation ? "ensure-service elevate" : "ensure-service");
        return serviceStarts;
    }
    bool StartSessionService() override {
        log.push_back("session-service");
        return sessionServiceStarts;
    }
    bool RunSessionSetupElevated() override {
        log.push_back("session-setup");
        return setupWorks;
    }
    std::string OwnExePath() override { return ownPath; }
    bool FileExists(const std::string& path) override { return !path.empty(); }
    bool IsSameFile(const std::string&, const std::string&) override { return sameFile; }
    bool Launch(const std::string& exe, const std::string& text) override {
        log.push_back("launch " + exe + " [" + text + "]");
        return launchWorks;
    }
    std::unique_ptr<HeldMutex> CreateMutex(const std::string& name, bool* exists) override {
        *exists = othersHold.count(name) || ours.count(name);
        if (*exists || mutexFails)
            return nullptr;
        return std::make_unique<FakeMutex>(ours, name);
    }
    bool MutexExists(const std::string& name) override {
        return othersHold.count(name) || ours.count(name);
    }
    bool IsHostRunning() override { return hostRunning; }
    bool IsSecondarySession() override { return secondary; }
    void WaitForHost(int ms) override { log.push_back("wait-host " + std::to_string(ms)); }
    void CloseOtherTray() override {
        log.push_back("close-other-tray");
        if (otherTrayGoes) {
            othersHold.erase(kTrayMutexName);
            othersHold.erase(kHostMarkerName);
        }
    }
    void OpenPanel(const std::string& arg) override { log.push_back("panel [" + arg + "]"); }
    void ShowServiceWarning() override { log.push_back("service-warning"); }
    int64_t NowMs() override { return now; }
    void SleepMs(int ms) override { now += ms; }
};

using Log = std::vector<std::string>;

TEST(TrayStart, Sequence) {
    struct Case {
        const char* what;
        std::function<void(FakeSystem&)> setup;
        const char* command;
        bool run;
        int exitCode;
        bool hostedElsewhere;
        bool holdsMarker;
        Log log;
    } cases[] = {
        {"first tray without a service runs the host",
         [](FakeSystem&) {},
         "--tray",
         true,
         0,
         false,
         true,
         {}},
        {"a plain start offers the session setup",
         [](FakeSystem&) {},
         "",
         true,
         0,
         false,
         true,
         {"session-setup"}},
        {"a session setup that works hands over to the session service",
         [](FakeSystem& s) { s.setupWorks = true; },
         "",
         true,
         0,
         true,
         false,
         {"session-setup", "session-service"}},
        {"no session setup in a secondary session",
         [](FakeSystem& s) {
             s.setupWorks = true;
             s.secondary = true;
         },
         "",
         true,
         0,
         false,
         true,
         {}},
        {"another tray runs the host: open the panel, exit 0",
         [](FakeSystem& s) {
             s.othersHold = {kHostMarkerName, kTrayMutexName};
         },
         "",
         false,
         0,
         false,
         false,
         {"panel []"}},
        {"...and quietly at login",
         [](FakeSystem& s) {
             s.othersHold = {kHostMarkerName, kTrayMutexName};
         },
         "--tray",
         false,
         0,
         false,
         false,
         {}},
        {"the marker cannot be made",
         [](FakeSystem& s) { s.mutexFails = true; },
         "--tray",
         false,
         1,
         false,
         false,
         {}},
        {"the service's copy takes the start",
         [](FakeSystem& s) {
             s.serviceUsable = true;
             s.servicePath = "/opt/Marlune/other";
         },
         "--tray",
         false,
         0,
         false,
         false,
         {"launch /opt/Marlune/other [--tray]"}},
        {"the same copy goes on with the service's host",
         [](FakeSystem& s) {
             s.serviceUsable = true;
             s.servicePath = "/opt/Marlune/marlune";
             s.hostRunning = true;
         },
         "",
         true,
         0,
         true,
         false,
         {}},
        {"a stopped service is started, with elevation when not quiet",
         [](FakeSystem& s) { s.serviceUsable = true; },
         "",
         true,
         0,
         true,
         false,
         {"ensure-service elevate"}},
        {"a service that cannot start: a warning and exit 1",
         [](FakeSystem& s) {
             s.serviceUsable = true;
             s.serviceStarts = false;
         },
         "",
         false,
         1,
         false,
         false,
         {"ensure-service elevate", "service-warning"}},
        {"...but a quiet start goes on without a word",
         [](FakeSystem& s) {
             s.serviceUsable = true;
             s.serviceStarts = false;
         },
         "--tray",
         true,
         0,
         true,
         false,
         {"ensure-service"}},
        {"an older tray without a host already shows the panel",
         [](FakeSystem& s) {
             s.hostRunning = true;
             s.othersHold = {kTrayMutexName};
         },
         "",
         false,
         0,
         true,
         false,
         {"wait-host 2000", "panel []"}},
        {"an older tray that runs its own host gives way to the service host",
         [](FakeSystem& s) {
             s.hostRunning = true;
             s.othersHold = {kTrayMutexName, kHostMarkerName};
         },
         "--tray",
         true,
         0,
         true,
         false,
         {"close-other-tray"}},
        {"an older tray that will not go: this one ends",
         [](FakeSystem& s) {
             s.hostRunning = true;
             s.otherTrayGoes = false;
             s.othersHold = {kTrayMutexName, kHostMarkerName};
         },
         "--tray",
         false,
         0,
         true,
         false,
         {"close-other-tray"}},
    };
    for (const Case& c : cases) {
        FakeSystem system;
        c.setup(system);
        TrayStart start = StartTray(system, c.command);
        EXPECT_EQ(start.run, c.run) << c.what;
        EXPECT_EQ(start.exitCode, c.exitCode) << c.what;
        if (c.run) {
            EXPECT_EQ(start.hostedElsewhere, c.hostedElsewhere) << c.what;
            EXPECT_TRUE(start.trayMutex) << c.what;
        }
        EXPECT_EQ(start.hostMarker != nullptr, c.holdsMarker) << c.what;
        EXPECT_EQ(system.log, c.log) << c.what;
    }
}

TEST(TrayStart, GivesUpTheTakeOverAfter5Seconds) {
    FakeSystem system;
    system.otherTrayGoes = false;
    system.othersHold = {kTrayMutexName};
    EXPECT_FALSE(AcquireTrayInstance(system, false, true));
    EXPECT_EQ(system.now, 5000);
}

}  // namespace
}  // namespace marlune
