#pragma once
// The panel's update check and install: both are the host's work, asked
// for through its local API. An install replaces and restarts the host, so
// the install worker follows the host's update state by polling its status
// until the host reports the end, stops answering after it began to
// install, or ten minutes pass.

#include <atomic>
#include <functional>
#include <string>

#include "apps/panel/panel_host.h"
#include "apps/panel/panel_snapshot.h"

namespace marlune {

// The in-process check the panel falls back on when no host answers.
using LocalUpdateCheck = std::function<PanelUpdateCheck(const std::string& language, bool manual,
                                                        const std::string& skippedVersion)>;

PanelUpdateCheck RunUpdateCheck(PanelHost& host, bool manual, const std::string& language,
                                const std::string& skippedVersion,
                                const LocalUpdateCheck& localCheck,
                                const std::string& programVersion);

enum UpdateStage : int { kStageDownloading = 0, kStageVerifying = 1, kStageInstalling = 2 };
constexpr int kProgressPermilleMax = 1000;

// An installation's outcome: success, or the text the panel shows.
using UpdateInstallResult = platform::Result<void>;

// Called for each progress report: a stage and thousandths 0..1000.
using UpdateProgressSink = std::function<void(int stage, int permille)>;

// stop ends the polling early when the panel goes away (the result is then
// of no interest to anyone).
UpdateInstallResult RunUpdateInstall(PanelHost& host, int panelPid, WorkerClock& clock,
                                     const UpdateProgressSink& progress,
                                     const std::atomic<bool>* stop = nullptr);

}  // namespace marlune
