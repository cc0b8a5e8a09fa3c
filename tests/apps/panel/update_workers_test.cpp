#include "apps/panel/update_workers.h"
#include "tests/testing/result_assertions.h"

#include <gtest/gtest.h>

#include <deque>
#include <utility>
#include <vector>

namespace marlune {
namespace {

// A host that answers from a script: the install request, then one status
// reply per poll (an empty text for a host that no longer answers).
class ScriptedHost final : public PanelHost {
  public:
    std::string installReply = R"({"update": {}})";
    std::string installError;
    std::string checkReply;
    std::string checkError = HostApiErrorText(HostApiError::kHostUnavailable);
    std::deque<std::string> statuses;
    std::vector<std::pair<std::string, std::string>> requests;

    platform::Result<JsonValue> Request(const std::string& path, const std::string& body,
                                        const HostApiTimeouts&) override {
        std::string error;
        requests.emplace_back(path, body);
        std::string reply;
        if (path == "/api/update/install") {
            reply = installReply;
            error = installError;
        } else if (path == "/api/update/check") {
            reply = checkReply;
            error = checkError;
        } else if (!statuses.empty()) {
            reply = statuses.front();
            statuses.pop_front();
            error = reply.empty() ? HostApiErrorText(HostApiError::kHostUnavailable) : "";
        } else {
            error = HostApiErrorText(HostApiError::kHostUnavailable);
        }
        JsonValue parsed = ParseJson(reply);
        if (!JsonHasValue(parsed))
            return platform::Error{error};
        return parsed;
    }
};

class FakeClock final : public WorkerClock {
  public:
    int64_t now = 0;
    int64_t NowMs() override { return now; }
    void SleepMs(int ms) override { now += ms; }
};

std::string Status(const char* state, double progress = 0) {
    return std::string(R"({"update": {"state": ")") + state + R"(", "progress": )" +
           std::to_string(progress) + "}}";
}

TEST(UpdateInstallWorker, FollowsTheHostsStatus) {
    struct Case {
        const char* what;
        std::vector<std::string> statuses;
        bool ok;
        const char* error;
        std::vector<std::pair<int, int>> progress;
    } cases[] = {
        {"installing, then the host restarts",
         {Status("installing"), ""},
         true,
         "",
         {{kStageInstalling, 1000}}},
        {"ready at once never installed", {Status("ready")}, false, "Update did not complete.", {}},
        {"the host goes before installing",
         {Status("downloading", 0.1), ""},
         false,
         "Lost connection to Marlune host during update.",
         {{kStageDownloading, 100}}},
        {"progress in thousandths, each value once",
         {Status("downloading", 0.4567), Status("downloading", 0.4567), Status("downloading", 1.2),
          Status("verifying"), Status("verifying"), Status("installing"), Status("idle")},
         true,
         "",
         {{kStageDownloading, 456},
          {kStageDownloading, 1000},
          {kStageVerifying, 1000},
          {kStageInstalling, 1000}}},
        {"the host's error",
         {R"({"update": {"state": "error", "error": "Firma non valida"}})"},
         false,
         "Firma non valida",
         {}},
        {"an error without text", {Status("error")}, false, "Update failed.", {}},
        {"a state of no interest keeps polling",
         {Status("checking"), Status("installing"), ""},
         true,
         "",
         {{kStageInstalling, 1000}}},
    };
    for (const Case& c : cases) {
        ScriptedHost host;
        host.statuses.assign(c.statuses.begin(), c.statuses.end());
        FakeClock clock;
        std::vector<std::pair<int, int>> posted;
        UpdateInstallResult r = RunUpdateInstall(host, 4242, clock, [&](int stage, int permille) {
            posted.emplace_back(stage, permille);
        });
        EXPECT_EQ(r.ok(), c.ok) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        EXPECT_EQ(posted, c.progress) << c.what;
        ASSERT_FALSE(host.requests.empty());
        EXPECT_EQ(host.requests[0].first, "/api/update/install");
        EXPECT_EQ(host.requests[0].second,
                  R"({"manual":true,"relaunchPanel":true,"panelPid":4242})");
    }
}

TEST(UpdateInstallWorker, RefusedUnreachableAndTimedOut) {
    FakeClock clock;
    ScriptedHost refused;
    refused.installReply = "";
    refused.installError = HostApiErrorText(HostApiError::kHostRequestFailed);
    EXPECT_TRUE(testing_support::FailedWith(RunUpdateInstall(refused, 1, clock, nullptr),
                                            "host request failed"));

    ScriptedHost unreachable;
    unreachable.installReply = "";
    unreachable.installError = HostApiErrorText(HostApiError::kHostUnavailable);
    EXPECT_TRUE(testing_support::FailedWith(RunUpdateInstall(unreachable, 1, clock, nullptr),
                                            "Marlune host is not running."));

    ScriptedHost slow;
    slow.statuses.assign(2400, Status("downloading", 0.5));
    EXPECT_TRUE(testing_support::FailedWith(RunUpdateInstall(slow, 1, clock, nullptr),
                                            "Update timed out."));
}

TEST(UpdateCheckWorker, HostAnswerFailureAndFallback) {
    ScriptedHost answered;
    answered.checkReply = R"({"ok": true, "updateAvailable": true, "currentVersion": "1.2",
        "error": "", "update": {"available": "1.3", "notes": "n", "manual": ""}})";
    answered.checkError = "";
    PanelUpdateCheck r = RunUpdateCheck(answered, true, "en", "", nullptr, "1.0.0");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.updateAvailable);
    EXPECT_TRUE(r.fromHost);
    EXPECT_EQ(r.currentVersion, "1.2");
    EXPECT_EQ(r.available, "1.3");
    EXPECT_EQ(answered.requests[0].second, R"({"manual":true})");

    ScriptedHost failed;
    failed.checkError = HostApiErrorText(HostApiError::kHostRequestFailed);
    r = RunUpdateCheck(failed, false, "en", "", nullptr, "1.0.0");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Host update check failed.");
    EXPECT_EQ(r.currentVersion, "1.0.0");
    EXPECT_EQ(failed.requests[0].second, R"({"manual":false})");

    ScriptedHost gone;
    bool asked = false;
    r = RunUpdateCheck(
        gone, true, "it", "1.1",
        [&](const std::string& lang, bool manual, const std::string& skipped) {
            asked = lang == "it" && manual && skipped == "1.1";
            PanelUpdateCheck local;
            local.ok = true;
            return local;
        },
        "1.0.0");
    EXPECT_TRUE(asked) << "an unreachable host falls back on the local check";
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.fromHost);
}

}  // namespace
}  // namespace marlune
