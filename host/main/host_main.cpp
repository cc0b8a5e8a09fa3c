#include "host/main/host_main.h"

#include <unistd.h>

#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "clipboard/agentbridge/clipboard_agent_bridge.h"
#include "clipboard/bridge/host_clipboard.h"
#include "core/access/credential_primitives.h"
#include "core/access/credential_store.h"
#include "core/auth/direct_access_state.h"
#include "core/auth/request_gates.h"
#include "core/bridge/bridge_config.h"
#include "core/bridge/bridge_status.h"
#include "core/direct/direct_config.h"
#include "core/firewall/firewall_rules.h"
#include "core/http/web_assets.h"
#include "core/sessions/api_block.h"
#include "core/sessions/seat.h"
#include "core/sessionuser/session_user.h"
#include "displays/display_modes.h"
#include "host/api/device_routes.h"
#include "host/api/direct_controller.h"
#include "host/api/host_context.h"
#include "host/api/local_routes.h"
#include "host/api/remote_control.h"
#include "host/bridge/bridge_client.h"
#include "host/bridge/relay_streams.h"
#include "host/main/codec_fetch.h"
#include "host/main/host_monitor.h"
#include "platform/clipboard/clipboard.h"
#include "platform/clock/host_clock.h"
#include "platform/crypto/crypto.h"
#include "platform/log/debug_output.h"
#include "platform/power/keep_awake.h"
#include "service/control/session_service.h"
#include "stream/encode/encoder_selector.h"
#include "stream/encode/mf_encoder.h"
#include "stream/encode/openh264_library.h"
#include "stream/session/rtc_session.h"

namespace marlune {

namespace {

uint64_t RandomUpTo(uint64_t bound) {
    uint64_t value = 0;
    if (!platform::RandomBytes(&value, sizeof value)) {
        value = std::random_device{}();
    }
    return bound == 0 ? 0 : value % (bound + 1);
}

bool RestoreDisplayModesOnAllDisplays(HostState& state) {
    bool all = true;
    for (const DisplayInfo& display : state.displayList()) {
        all = RestoreTemporaryDisplayModes(display) && all;
    }
    return all;
}

void SendToAllSessions(HostState& state, const std::string& text) {
    std::vector<std::shared_ptr<RtcSession>> sessions;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        sessions = state.sessions.Sessions();
    }
    for (const auto& session : sessions) {
        session->SendText(text);
    }
}

// The bridge to the clipboard agent: its clipboard changes are the host
// clipboard's to ignore, its news go to the technicians' sessions.
std::shared_ptr<ClipboardAgentBridge> MakeAgentBridge(
    HostState& state, const std::shared_ptr<HostClipboard>& clipboard) {
    ClipboardAgentBridge::HostClipboardLink link;
    if (clipboard) {
        link.noteAgentWrite = [clipboard](uint32_t seq) { clipboard->note_agent_write(seq); };
        link.setPollPause = [clipboard](uint64_t ms) { clipboard->set_poll_pause(ms); };
    }
    return ClipboardAgentBridge::Create(
        std::move(link), [&state](const std::string& session, const std::string& text) {
            return SendTextToSession(state, session, text);
        });
}

std::vector<std::string> OpenSessionIds(HostState& state) {
    std::vector<std::string> ids;
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const SessionEntry& entry : state.sessions.entries()) {
        ids.push_back(entry.sessionId);
    }
    return ids;
}

std::shared_ptr<HostClipboard> MakeHostClipboard() {
    platform::X11ClipboardOptions options;
    options.keepSequence = true;
    std::shared_ptr<platform::Clipboard> clipboard = platform::MakeX11Clipboard(options);
    return clipboard ? std::make_shared<HostClipboard>(std::move(clipboard)) : nullptr;
}

// A Direct configuration ready to apply: no LAN in a seat, a six-digit code
// when enabled (a new one stored; a failure to store it changes nothing).
DirectConfig StartingDirectConfig(bool seat) {
    DirectConfig config = LoadDirectConfig();
    if (seat) {
        config.lan = false;
    }
    if (config.enabled && !IsSixDigitCode(config.token)) {
        if (platform::Result<std::string> token = NewDirectToken()) {
            config.token = std::move(token).value();
            (void)SaveDirectConfig(config);
        }
    }
    return config;
}

// Who besides root may read the API block: the user a root host acts for
// (none while nobody is logged on); a host running as a user is its reader.
std::optional<uid_t> ApiBlockReader() {
    if (geteuid() != 0) {
        return std::nullopt;
    }
    const std::optional<platform::UserAccount> user = session_user_token();
    if (!user || user->uid == 0) {
        return std::nullopt;
    }
    return user->uid;
}

MonitorHooks SystemMonitorHooks(HostState& state, DirectController& direct,
                                const std::shared_ptr<HostClipboard>& clipboard) {
    MonitorHooks hooks;
    hooks.restoreDisplays = [&state] { return RestoreDisplayModesOnAllDisplays(state); };
    hooks.keepAwake = [](bool awake) {
        platform::SetThreadKeepAwake(
            awake ? platform::kKeepSystemAwake | platform::kKeepDisplayAwake : 0);
    };
    hooks.resyncClipboard = [clipboard] {
        if (clipboard) {
            clipboard->sync_clipboard();
        }
    };
    hooks.pollClipboard = [clipboard]() -> std::optional<std::string> {
        return clipboard ? clipboard->poll_clipboard() : std::nullopt;
    };
    hooks.broadcast = [&state](const std::string& text) { SendToAllSessions(state, text); };
    hooks.releaseClosedSessions = [&state] {
        if (state.agentBridge) {
            state.agentBridge->OnSessionsClosed(OpenSessionIds(state));
        }
    };
    hooks.applySessionControls = [&state] { ApplySessionControls(state); };
    hooks.directRetryPending = [&direct] { return direct.retry.load(); };
    hooks.retryDirect = [&direct] { direct.Retry(); };
    hooks.hevcAvailable = [&state] { return state.hevcProbe.available(); };
    hooks.reprobeHevc = [&state] { state.hevcProbe.Probe(); };
    hooks.healthMarkAllowed = [] {
        return !LoadBridgeConfig().enabled || BridgeTicketIdentity(nullptr, nullptr);
    };
    hooks.refreshSeat = [] { BridgeRefreshSeat(); };
    // A seat's block stays with the seat's user; a machine host's follows
    // the console user it acts for, so one who has logged out keeps no key.
    hooks.refreshApiReader = [seat = direct.seat()] {
        if (!seat) {
            SetApiInfoReader(ApiBlockReader());
        }
    };
    hooks.purgeFailedLogins = [] { DirectAccess().PurgeFailures(); };
    hooks.nowMs = [] { return static_cast<uint64_t>(platform::host_clock::TickMs()); };
    hooks.randomUpTo = RandomUpTo;
    return hooks;
}

// The monitor's thread: its loop, then the loopback server's stop, which
// lets the accept loop return.
class MonitorThread {
  public:
    MonitorThread(HostMonitor& monitor, HttpServer& loopback, const std::atomic<bool>& hostStop)
        : thread_([&monitor, &loopback, &hostStop, this] {
              monitor.Run(hostStop, stop_);
              loopback.Stop();
          }) {}
    ~MonitorThread() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool CodecDownloadWanted() {
    return !MediaFoundationAvailable() || ForceOpenH264();
}

}  // namespace

platform::Result<void> RunHost(std::atomic<bool>& stop, const HostOptions& options) {
    const int seatMode = SeatMode();
    if (seatMode == kSeatUnusable) {
        return platform::Error{kSeatUnusableMessage};
    }
    const bool seat = seatMode == kSeatActive;
    if (!FindWebAsset("index.html")) {
        return platform::Error{"Missing Web assets"};
    }
    HttpServer loopback;

    BindSettingsToMachine();
    InitCredentials(true);
    SetPinRequired(LoadBridgeConfig().hidden);
    const DirectConfig directConfig = StartingDirectConfig(seat);
    DirectAccess().SetConfig(directConfig);

    SetBridgeRelayTarget(0);
    HostState state;
    state.displayRestore.pending = !seat;
    const std::shared_ptr<HostClipboard> clipboard = MakeHostClipboard();
    state.clipboard = clipboard;
    state.agentBridge = MakeAgentBridge(state, clipboard);
    state.clipboardTurnedOff = [clipboard, bridge = state.agentBridge] {
        if (clipboard) {
            clipboard->forget_clipboard_files();
        }
        bridge->OnClipboardDisabled();
    };
    DirectController direct(state, seat);
    // LAN access opens the Direct port in the machine's firewall; an
    // administrator's own block rules for it stay and are named in the log.
    direct.SetFirewallOpener([](uint16_t port) {
        const DirectConfig config = LoadDirectConfig();
        if (!config.mediaPortError.empty())
            platform::WriteDebugOutput("the \"mediaPort\" setting is not used: " +
                                       config.mediaPortError);
        std::vector<std::string> blocking;
        EnsureFirewallRules(port, &blocking);
        for (const auto& rule : blocking)
            platform::WriteDebugOutput("a firewall rule blocks the Direct port: " + rule);
    });
    // Closed again when LAN access ends, moves off the port, or the host stops.
    direct.SetFirewallCloser([] { RemoveFirewallRules(); });
    HostContext host(state, direct);
    host.seat = seat;
    direct.SetRouteRegistrar(
        [&host](HttpServer& server) { RegisterDeviceRoutes(server, true, host); });

    loopback.SetGate(LoopbackGate);
    // A host of a Remote Desktop seat leaves updates to the server's own.
    const std::shared_ptr<UpdateManager> updates =
        seat ? nullptr : CreateUpdateManager(SystemUpdateEnvironment(SessionCopyFolder()));
    host.updates = updates;
    if (updates) {
        updates->SetUpdateListener([&stop, &state](const UpdateStatus& status) {
            if (stop) {
                return;
            }
            JsonValue message = JsonMakeObject();
            JsonSetString(message, "type", "host-update-state");
            UpdateStatusToJson(JsonSetObject(message, "update"), status);
            SendToAllSessions(state, JsonToString(message, false));
        });
    }
    RegisterDeviceRoutes(loopback, false, host);
    RegisterLocalRoutes(loopback, host);

    const int port = loopback.Listen("127.0.0.1", seat ? 0 : options.loopbackPort);
    if (port <= 0) {
        return platform::Error{"Marlune port is already in use"};
    }
    const ApiPublication published =
        seat ? PublishApiInfo(static_cast<uint16_t>(port))
             : PublishHostApiInfo(static_cast<uint16_t>(port), ApiBlockReader());
    if (!published.ok) {
        loopback.Stop();
        return platform::Error{"Marlune è già avviato in questa sessione"};
    }
    ConfigureLoopbackGate(port, published.token);
    if (updates) {
        updates->WriteStartedMarker();
    }
    platform::WriteDebugOutput("host API on http://127.0.0.1:" + std::to_string(port) + "/");

    if (directConfig.enabled) {
        std::lock_guard<std::mutex> lock(direct.applyMutex());
        if (const platform::Result<void> applied = direct.Apply(directConfig, false); !applied) {
            platform::WriteDebugOutput(applied.error());
            direct.retry = true;
        }
    }
    state.hevcProbe.Start();
    HostMonitor monitor(state, updates.get(), seat, SystemMonitorHooks(state, direct, clipboard));
    MonitorThread monitorThread(monitor, loopback, stop);
    CodecFetcher codec(OpenH264Library::Instance());
    if (CodecDownloadWanted()) {
        codec.Start();
    }
    StartBridgeClient();

    loopback.Run();

    // Feeds waiting for the agent end now; the agent leaves the clipboard.
    state.agentBridge->ShutdownBridge();
    StopBridgeClient();
    codec.Stop();
    {
        std::lock_guard<std::mutex> lock(direct.applyMutex());
        direct.StopListener();
        direct.CloseFirewall();
    }
    monitorThread.Stop();
    if (updates) {
        updates->ShutdownUpdateManager();
    }
    SessionTable ended;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        std::swap(ended, state.sessions);
    }
    ended = SessionTable();
    ApplySessionControls(state);
    UnpublishApiInfo();
    if (!seat) {
        RestoreDisplayModesOnAllDisplays(state);
    }
    return {};
}

}  // namespace marlune
