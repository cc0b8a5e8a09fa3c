#pragma once
// The panel's requests to the host: its status, the user's activity, and
// the Direct and Bridge settings it changes. Each runs on a worker.

#include <optional>
#include <string>

#include "apps/panel/panel_host.h"
#include "apps/panel/panel_snapshot.h"

namespace marlune {

// GET /api/status as a snapshot, in the desktop's language.
PanelSnapshot ReadPanelSnapshot(PanelHost& host);

// POST /api/activity with "{}"; the answer is of no interest.
void PostActivity(PanelHost& host);

// A settings request: nothing on success (a 200 reply with JSON), else the
// error text to show.
std::optional<std::string> PostHostSetting(PanelHost& host, const std::string& path,
                                           const std::string& body);

constexpr char kDirectPath[] = "/api/direct";
constexpr char kBridgePath[] = "/api/bridge";

std::string RotatePinBody();
std::string ConsoleHiddenBody(bool hidden);
std::string AccessPasswordBody(const std::string& password);

}  // namespace marlune
