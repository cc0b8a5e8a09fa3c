#include "apps/cli/cli.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "apps/cli/cli_command_line.h"
#include "apps/cli/cli_host.h"
#include "apps/cli/cli_service.h"
#include "apps/cli/cli_status.h"
#include "core/direct/direct_addresses.h"
#include "core/direct/direct_config.h"
#include "core/filesystem/file_helpers.h"
#include "core/filesystem/process_helpers.h"
#include "core/settings/settings_store.h"
#include "service/control/service_control.h"

namespace marlune {

namespace {

constexpr char kNotRunning[] = "Marlune is not running. Run `marlune start` first.";
// Receive time-outs of the verbs' requests.
constexpr uint32_t kUpdateRequestMs = 15000;
constexpr uint32_t kSettingsRequestMs = 10000;
constexpr uint32_t kDisplayRequestMs = 15000;
// "start" waits for the host: 60 looks, 250 ms apart.
constexpr int kStartPolls = 60;
constexpr uint32_t kStartPollMs = 250;
// Virtual display sizes the console accepts.
constexpr long kMinDisplayDimension = 640;
constexpr long kMaxDisplayDimension = 32768;
constexpr char kUpdateChannelMember[] = "updateChannel";

void Out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

int Fail(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s\n", message.c_str());
    return kCliExitError;
}

// A whole decimal integer, else nothing.
std::optional<long> ParseInteger(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || !end || *end != '\0' || errno != 0) {
        return std::nullopt;
    }
    return value;
}

std::string UrlLines(JsonRef urls) {
    if (!JsonIsArray(urls) || JsonElementCount(urls) == 0) {
        return {};
    }
    std::string out = "URLs:\n";
    for (size_t i = 0; i < JsonElementCount(urls); ++i) {
        out += "  - " + JsonAsString(JsonItemAt(urls, i), "") + "\n";
    }
    return out;
}

int PrintStatus(JsonRef status) {
    Out(StatusPrintout(status, ReadCliMachine()));
    return 0;
}

int RunStatus() {
    std::optional<JsonValue> status = FetchHostStatus();
    if (!status) {
        std::fflush(stdout);
        std::fputs("Status:   Not running\n", stderr);
        std::fputs("\nAction required:\n  - Marlune is not running. Run `marlune start`.\n",
                   stderr);
        return kCliExitError;
    }
    return PrintStatus(*status);
}

int RunUrl() {
    std::optional<JsonValue> status = FetchHostStatus();
    if (!status) {
        return Fail(kNotRunning);
    }
    JsonRef bridge = JsonGet(*status, "bridge");
    const std::string url = JsonGetString(bridge, "url", "");
    if (url.empty()) {
        const std::string error = JsonGetString(bridge, "error", "");
        return Fail(error.empty() ? "The Bridge URL is not ready yet: run `marlune bridge status`."
                                  : error);
    }
    Out(url + "\n");
    return 0;
}

// A Bridge link that is on but neither connected nor failed is still
// coming up.
bool BridgeStillConnecting(JsonRef status) {
    JsonRef bridge = JsonGet(status, "bridge");
    return JsonGetBool(bridge, "enabled", false) && !JsonGetBool(bridge, "connected", false) &&
           JsonGetString(bridge, "error", "").empty();
}

int RunStart() {
    const std::string exe = OwnExecutablePath();
    if (std::optional<JsonValue> status = FetchHostStatus()) {
        if (!TrayIsRunning() && !exe.empty()) {
            LaunchTray(exe);
        }
        return PrintStatus(*status);
    }
    if (exe.empty() || !IsRegularFile(exe)) {
        return Fail("Could not locate Tovermalca.exe");
    }
    if (IsMainServiceInstalled()) {
        if (const platform::Result<void> started = StartServiceForCli(); !started) {
            return Fail(started.error());
        }
    }
    if (!LaunchTray(exe)) {
        return Fail("Could not launch Tovermalca.exe");
    }
    std::optional<JsonValue> last;
    for (int i = 0; i < kStartPolls; ++i) {
        if (std::optional<JsonValue> status = FetchHostStatus()) {
            if (!BridgeStillConnecting(*status)) {
                return PrintStatus(*status);
            }
            last = std::move(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kStartPollMs));
    }
    if (last) {
        return PrintStatus(*last);
    }
    return Fail("Timed out waiting for Marlune host on 127.0.0.1:17581.");
}

int RunStop() {
    bool stopped = false;
    if (IsMainServiceInstalled()) {
        const platform::Result<bool> stoppedService = StopServiceForCli();
        if (!stoppedService) {
            return Fail(stoppedService.error());
        }
        stopped = stoppedService.value();
    }
    stopped = StopSessionPrograms() || stopped;
    Out(stopped ? "Stopped Marlune.\n" : "Marlune is not running.\n");
    return 0;
}

int RunUpdateChannel(const std::vector<std::string>& argv) {
    if (argv.size() < 4) {
        const JsonValue settings = LoadSettings();
        Out("Update channel: " +
            std::string(JsonGetString(settings, kUpdateChannelMember, "") == "beta" ? "beta"
                                                                                    : "stable") +
            "\n");
        return 0;
    }
    const std::string& channel = argv[3];
    if (channel != "stable" && channel != "beta") {
        return Fail("Usage: marlune update channel [stable|beta]");
    }
    const platform::Result<void> saved = SaveSettings([&](JsonValue& settings) {
        if (channel == "beta") {
            JsonSetString(settings, kUpdateChannelMember, "beta");
        } else {
            JsonRemove(settings, kUpdateChannelMember);
        }
    });
    if (!saved) {
        return Fail("Could not save the update channel.");
    }
    Out("Update channel set to " + channel + ".\n");
    return 0;
}

int RunUpdate(const std::vector<std::string>& argv) {
    if (argv.size() >= 3 && argv[2] == "channel") {
        return RunUpdateChannel(argv);
    }
    if (!FetchHostStatus()) {
        return Fail(kNotRunning);
    }
    platform::Result<JsonValue> checkReply = CliReplyObject(
        CliHostRequest("POST", "/api/update/check", "{}", kUpdateRequestMs),
        "Could not check for updates.", "Timed out waiting for Marlune host to check for updates.");
    if (!checkReply) {
        return Fail(checkReply.error());
    }
    JsonValue check = std::move(checkReply).value();
    if (!JsonGetBool(check, "ok", false)) {
        const std::string text = JsonGetString(check, "error", "");
        return Fail(text.empty() ? "Could not check for updates." : text);
    }
    const std::string current = JsonGetString(check, "currentVersion", "");
    if (!JsonGetBool(check, "updateAvailable", false)) {
        Out(current.empty() ? "Up to date.\n" : "Up to date (" + current + ").\n");
        return 0;
    }
    Out("Updating " + current + " -> " + JsonGetString(JsonGet(check, "update"), "available", "") +
        "...\n");
    platform::Result<JsonValue> installReply = CliReplyObject(
        CliHostRequest("POST", "/api/update/install", "{}", kUpdateRequestMs),
        "Could not start update.", "Timed out waiting for Marlune host to start update.");
    if (!installReply) {
        return Fail(installReply.error());
    }
    return 0;
}

constexpr char kDirectPortText[] =
    "Direct port must be between 1024 and 65535 (excluding 7443 and 17581).";

int DirectOffline(const std::string& action, const std::optional<long>& port, bool lan) {
    DirectConfig config = LoadDirectConfig();
    if (action == "on") {
        if (port && !IsValidDirectPort(*port)) {
            return Fail(kDirectPortText);
        }
        config.enabled = true;
        if (port)
            config.port = static_cast<uint16_t>(*port);
        if (lan)
            config.lan = true;
    } else if (action == "off") {
        config.enabled = false;
    }
    if (action == "rotate-token" || config.token.empty()) {
        platform::Result<std::string> token = NewDirectToken();
        if (!token) {
            return Fail("Failed to generate random token");
        }
        config.token = std::move(token).value();
    }
    if (!SaveDirectConfig(config)) {
        return Fail("Could not save Direct Network settings.");
    }
    JsonValue shown = DirectStatusObject(config, "");
    Out("Direct:   " + std::string(config.enabled ? "enabled" : "disabled") + " (port " +
        std::to_string(config.port) + "; starts on next `marlune start`)\n" +
        (config.enabled ? UrlLines(JsonGet(shown, "urls")) : std::string()));
    return 0;
}

int RunDirect(const std::vector<std::string>& argv) {
    if (argv.size() < 3) {
        return Fail("Usage: marlune direct on [--port N] [--lan] | off | rotate-token");
    }
    const std::string& action = argv[2];
    JsonValue body = JsonMakeObject();
    std::optional<long> port;
    const bool lan = CliFlag(argv, "--lan");
    if (action == "on") {
        JsonSetBool(body, "enabled", true);
        if (lan)
            JsonSetBool(body, "lan", true);
        if (std::optional<std::string> text = CliOption(argv, "--port")) {
            port = ParseInteger(*text);
            if (!port) {
                return Fail(kDirectPortText);
            }
            JsonSetInt64(body, "port", *port);
        }
    } else if (action == "off") {
        JsonSetBool(body, "enabled", false);
    } else if (action == "rotate-token") {
        JsonSetBool(body, "rotateToken", true);
    } else {
        return Fail("Unknown direct subcommand: " + action);
    }
    const CliHttpResult result =
        CliHostRequest("POST", "/api/direct", JsonToString(body, false), kSettingsRequestMs);
    if (HostNotRunning(result)) {
        return DirectOffline(action, port, lan);
    }
    platform::Result<JsonValue> replyReply =
        CliReplyObject(result, "Could not update Direct Network settings.",
                       "Timed out waiting for Marlune host to update Direct Network settings.");
    if (!replyReply) {
        return Fail(replyReply.error());
    }
    JsonValue reply = std::move(replyReply).value();
    const bool enabled = JsonGetBool(reply, "enabled", false);
    Out("Direct:   " + std::string(enabled ? "enabled" : "disabled") + " (port " +
        std::to_string(JsonGetInt(reply, "port", kDefaultDirectPort)) + ")\n" +
        (enabled ? UrlLines(JsonGet(reply, "urls")) : std::string()));
    return 0;
}

constexpr char kBridgeUsage[] =
    "Usage: marlune bridge on [--url wss://...] [--enroll TOKEN] | off | hide on|off | status";

int RunBridge(const std::vector<std::string>& argv) {
    if (argv.size() < 3) {
        return Fail(kBridgeUsage);
    }
    const std::string& action = argv[2];
    if (action == "status") {
        std::optional<JsonValue> status = FetchHostStatus();
        if (!status) {
            return Fail("Marlune host is not running.");
        }
        Out(BridgeBlock(JsonGet(*status, "bridge")));
        return 0;
    }
    JsonValue body = JsonMakeObject();
    if (action == "on") {
        JsonSetBool(body, "enabled", true);
        if (std::optional<std::string> url = CliOption(argv, "--url")) {
            JsonSetString(body, "url", *url);
        }
        if (std::optional<std::string> token = CliOption(argv, "--enroll")) {
            JsonSetString(body, "enrollToken", *token);
        }
    } else if (action == "off") {
        JsonSetBool(body, "enabled", false);
    } else if (action == "hide" && argv.size() >= 4 && (argv[3] == "on" || argv[3] == "off")) {
        JsonSetBool(body, "hidden", argv[3] == "on");
    } else {
        return Fail(kBridgeUsage);
    }
    const CliHttpResult result =
        CliHostRequest("POST", "/api/bridge", JsonToString(body, false), kSettingsRequestMs);
    if (HostNotRunning(result)) {
        return Fail("Marlune host is not running. Start it with `marlune start`.");
    }
    platform::Result<JsonValue> replyReply =
        CliReplyObject(result, "Could not update Bridge settings.",
                       "Timed out waiting for Marlune host to update Bridge settings.");
    if (!replyReply) {
        return Fail(replyReply.error());
    }
    JsonValue reply = std::move(replyReply).value();
    Out(BridgeBlock(reply));
    if (action == "on") {
        Out("The ID appears within a few seconds: run `marlune bridge status`.\n");
    }
    return 0;
}

bool ReadDimension(const std::vector<std::string>& argv, const char* name, JsonRef body,
                   bool& bad) {
    std::optional<std::string> text = CliOption(argv, name);
    if (!text) {
        return false;
    }
    std::optional<long> value = ParseInteger(*text);
    if (!value || *value < kMinDisplayDimension || *value > kMaxDisplayDimension) {
        bad = true;
        return false;
    }
    JsonSetInt64(body, name + 2, *value);
    return true;
}

int RunDisplay(const std::vector<std::string>& argv) {
    if (argv.size() < 3) {
        return Fail("Usage: marlune display <add|remove> [--width W] [--height H] [--hidpi]");
    }
    const std::string& action = argv[2];
    if (action != "add" && action != "remove") {
        return Fail("Unknown display action `" + action + "`. Expected `add` or `remove`.");
    }
    JsonValue body = JsonMakeObject();
    if (action == "add") {
        for (size_t i = 3; i < argv.size(); ++i) {
            if (argv[i] == "--width" || argv[i] == "--height") {
                ++i;
            } else if (argv[i] != "--hidpi") {
                return Fail("Unknown option `" + argv[i] + "`.");
            }
        }
        bool bad = false;
        ReadDimension(argv, "--width", body, bad);
        ReadDimension(argv, "--height", body, bad);
        if (bad) {
            return Fail("Invalid display dimension. Expected an integer between 640 and 32768.");
        }
        JsonSetBool(body, "hiDPI", CliFlag(argv, "--hidpi"));
    }
    const CliHttpResult result =
        action == "add"
            ? CliHostRequest("POST", "/api/displays", JsonToString(body, false), kDisplayRequestMs)
            : CliHostRequest("DELETE", "/api/displays/virtual", {}, kDisplayRequestMs);
    if (HostNotRunning(result)) {
        return Fail(kNotRunning);
    }
    const bool add = action == "add";
    const platform::Result<JsonValue> changed = CliReplyObject(
        result, add ? "Could not create virtual display." : "Could not remove virtual display.",
        "Timed out waiting for Marlune host to change the virtual display.");
    if (!changed) {
        return Fail(changed.error());
    }
    const JsonValue& reply = changed.value();
    if (!add) {
        Out("Display:  removed\n");
        return 0;
    }
    Out("Display:  " + std::to_string(JsonGetInt(reply, "width", 0)) + "x" +
        std::to_string(JsonGetInt(reply, "height", 0)) + " (" +
        std::to_string(JsonGetInt(reply, "pixelWidth", 0)) + "x" +
        std::to_string(JsonGetInt(reply, "pixelHeight", 0)) + " px)\n");
    return 0;
}

}  // namespace

int RunCli(const std::vector<std::string>& argv) {
    const std::string verb = argv.size() >= 2 ? argv[1] : std::string();
    if (verb == "help" || verb == "--help" || verb == "-h") {
        Out(CliUsageText());
        return 0;
    }
    if (verb == "start")
        return RunStart();
    if (verb == "stop")
        return RunStop();
    if (verb == "url")
        return RunUrl();
    if (verb == "status")
        return RunStatus();
    if (verb == "update")
        return RunUpdate(argv);
    if (verb == "direct")
        return RunDirect(argv);
    if (verb == "bridge")
        return RunBridge(argv);
    if (verb == "display")
        return RunDisplay(argv);
    Out(CliUsageText());
    return kCliExitUsage;
}

}  // namespace marlune
