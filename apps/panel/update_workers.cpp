#include "apps/panel/update_workers.h"

#include <algorithm>

namespace marlune {

namespace {

constexpr int64_t kInstallLimitMs = 600000;
constexpr int kInstallPollMs = 250;

constexpr char kCheckFailed[] = "Host update check failed.";
constexpr char kLostConnection[] = "Lost connection to Marlune host during update.";
constexpr char kUpdateFailed[] = "Update failed.";
constexpr char kDidNotComplete[] = "Update did not complete.";
constexpr char kTimedOut[] = "Update timed out.";
constexpr char kNoUpdate[] = "No update available.";
constexpr char kHostNotRunning[] = "Marlune host is not running.";

// A request counts as having reached the host when it was answered, and
// also when it failed in any way but the host being unreachable.
JsonValue RequestReaching(PanelHost& host, const std::string& path, const std::string& body,
                          bool* reached, std::string* error) {
    platform::Result<JsonValue> reply = host.Request(path, body, kUpdateRequestTimeouts);
    *reached = reply || reply.error() != HostApiErrorText(HostApiError::kHostUnavailable);
    if (error)
        *error = reply.error();
    return reply ? std::move(reply).value() : JsonValue();
}

std::string JsonBody(JsonValue& body) {
    return JsonToString(body, false);
}

JsonValue RequestUpdateCheck(PanelHost& host, bool manual, bool* reached) {
    JsonValue body = JsonMakeObject();
    JsonSetBool(body, "manual", manual);
    return RequestReaching(host, "/api/update/check", JsonBody(body), reached, nullptr);
}

JsonValue RequestUpdateInstall(PanelHost& host, int panelPid, bool* reached, std::string* error) {
    JsonValue body = JsonMakeObject();
    JsonSetBool(body, "manual", true);
    JsonSetBool(body, "relaunchPanel", true);
    JsonSetInt(body, "panelPid", panelPid);
    return RequestReaching(host, "/api/update/install", JsonBody(body), reached, error);
}

int Permille(double progress) {
    const double scaled = progress * kProgressPermilleMax;
    if (!(scaled > 0))
        return 0;
    return scaled >= kProgressPermilleMax ? kProgressPermilleMax : static_cast<int>(scaled);
}

// Follows the host's update state after it accepted the install.
class InstallFollower {
  public:
    InstallFollower(const UpdateProgressSink& progress) : progress_(progress) {}

    // False when the poll ended with a result.
    bool Poll(PanelHost& host, UpdateInstallResult& result) {
        platform::Result<JsonValue> polled = host.Request("/api/status", "", kHostStatusTimeouts);
        if (!polled) {
            // The host stops answering while it restarts after installing.
            if (installingSeen_)
                result = {};
            else
                result = platform::Error{kLostConnection};
            return false;
        }
        JsonValue status = std::move(polled).value();
        JsonRef update = JsonGet(status, "update");
        const std::string state = JsonGetString(update, "state", "idle");
        if (state == "downloading") {
            const int permille = Permille(JsonGetDouble(update, "progress", 0));
            if (lastStage_ != kStageDownloading || permille != lastPermille_)
                Report(kStageDownloading, permille);
            lastPermille_ = permille;
        } else if (state == "verifying") {
            if (lastStage_ != kStageVerifying)
                Report(kStageVerifying, kProgressPermilleMax);
        } else if (state == "installing") {
            if (lastStage_ != kStageInstalling)
                Report(kStageInstalling, kProgressPermilleMax);
            installingSeen_ = true;
        } else if (state == "error") {
            const std::string failure = JsonGetString(update, "error", "");
            result = platform::Error{failure.empty() ? kUpdateFailed : failure};
            return false;
        } else if (state == "idle" || state == "available" || state == "ready") {
            if (installingSeen_)
                result = {};
            else
                result = platform::Error{kDidNotComplete};
            return false;
        }
        return true;
    }

  private:
    void Report(int stage, int permille) {
        lastStage_ = stage;
        if (progress_)
            progress_(stage, permille);
    }

    const UpdateProgressSink& progress_;
    int lastStage_ = kStageDownloading;
    int lastPermille_ = -1;
    bool installingSeen_ = false;
};

}  // namespace

PanelUpdateCheck RunUpdateCheck(PanelHost& host, bool manual, const std::string& language,
                                const std::string& skippedVersion,
                                const LocalUpdateCheck& localCheck,
                                const std::string& programVersion) {
    PanelUpdateCheck result;
    bool reached = false;
    JsonValue reply = RequestUpdateCheck(host, manual, &reached);
    if (JsonHasValue(reply)) {
        result.ok = JsonGetBool(reply, "ok", false);
        result.updateAvailable = JsonGetBool(reply, "updateAvailable", false);
        result.currentVersion = JsonGetString(reply, "currentVersion", programVersion);
        result.error = JsonGetString(reply, "error", "");
        result.fromHost = true;
        JsonRef update = JsonGet(reply, "update");
        if (JsonIsObject(update)) {
            result.available = JsonGetString(update, "available", "");
            result.notes = JsonGetString(update, "notes", "");
            result.manual = JsonGetString(update, "manual", "");
        }
    } else if (reached) {
        result.currentVersion = programVersion;
        result.error = kCheckFailed;
    } else if (localCheck) {
        result = localCheck(language, manual, skippedVersion);
    } else {
        result.currentVersion = programVersion;
        result.error = kHostNotRunning;
    }
    return result;
}

UpdateInstallResult RunUpdateInstall(PanelHost& host, int panelPid, WorkerClock& clock,
                                     const UpdateProgressSink& progress,
                                     const std::atomic<bool>* stop) {
    bool reached = false;
    std::string error;
    JsonValue reply = RequestUpdateInstall(host, panelPid, &reached, &error);
    if (!JsonHasValue(reply)) {
        if (reached)
            return platform::Error{error.empty() ? kNoUpdate : error};
        return platform::Error{kHostNotRunning};
    }
    // No outcome until a poll ends with one.
    UpdateInstallResult result = platform::Error{};
    InstallFollower follower(progress);
    const int64_t start = clock.NowMs();
    while (clock.NowMs() - start < kInstallLimitMs) {
        if (stop && stop->load())
            break;
        clock.SleepMs(kInstallPollMs);
        if (!follower.Poll(host, result))
            return result;
    }
    if (!result && result.error().empty())
        result = platform::Error{kTimedOut};
    return result;
}

}  // namespace marlune
