#include "apps/cli/cli_status.h"

#include <sys/utsname.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "core/filesystem/process_helpers.h"
#include "service/control/service_control.h"
#include "update/version/program_version.h"

namespace marlune {

namespace {

constexpr char kOsRelease[] = "/etc/os-release";

std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) {
            out += separator;
        }
        out += p;
    }
    return out;
}

std::string Line(const char* label, const std::string& value) {
    return std::string(label) + value + "\n";
}

// One os-release value, its quotes removed.
std::string OsReleaseValue(const std::string& key) {
    std::ifstream in(kOsRelease);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size() + 1, key + "=") != 0) {
            continue;
        }
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

std::string HostLine(JsonRef status, const CliMachine& machine) {
    std::vector<std::string> codecs;
    JsonRef list = JsonGet(status, "codecs");
    for (size_t i = 0; i < JsonElementCount(list); ++i) {
        codecs.push_back(JsonAsString(JsonItemAt(list, i), ""));
    }
    std::string text =
        machine.osName + " (" + machine.arch +
        "), service=" + (machine.serviceInstalled ? "installed" : "none") +
        ", codecs=" + (codecs.empty() ? "none" : Join(codecs, ",")) + ", vdd=" +
        (JsonGetBool(status, "virtualDisplayDriverInstalled", false) ? "installed" : "none");
    JsonRef exitCode = JsonGet(status, "lastServiceChildExitCode");
    if (JsonIsInteger(exitCode)) {
        text += ", lastChildExit=" + std::to_string(JsonAsInt(exitCode, 0)) + " @ " +
                JsonGetString(status, "lastServiceChildExitAt", "");
    }
    return Line("Host:     ", text);
}

std::string VersionLine(JsonRef status) {
    JsonRef update = JsonGet(status, "update");
    std::string current = JsonGetString(update, "current", "");
    if (current.empty()) {
        current = program_version();
    }
    const std::string available = JsonGetString(update, "available", "");
    if (JsonGetString(update, "state", "") == "available" && !available.empty()) {
        return Line("Version:  ", current + " (" + available + " available; run `marlune update`)");
    }
    return Line("Version:  ", current);
}

std::string DirectLines(JsonRef direct) {
    if (!JsonGetBool(direct, "enabled", false)) {
        return "Direct:   disabled\n";
    }
    std::string out =
        "Direct:   enabled (port " + std::to_string(JsonGetInt(direct, "port", 7444)) + ")\n";
    JsonRef urls = JsonGet(direct, "urls");
    for (size_t i = 0; i < JsonElementCount(urls); ++i) {
        out += "  - " + JsonAsString(JsonItemAt(urls, i), "") + "\n";
    }
    return out;
}

std::string DisplayLine(JsonRef d) {
    std::string name = JsonGetString(d, "name", "");
    if (name.empty())
        name = JsonGetString(d, "id", "");
    if (name.empty())
        name = "Display";
    std::vector<std::string> parts;
    const int64_t w = JsonGetInt(d, "width", 0), h = JsonGetInt(d, "height", 0);
    if (w > 0 && h > 0)
        parts.push_back(std::to_string(w) + "x" + std::to_string(h));
    const int64_t pw = JsonGetInt(d, "pixelWidth", 0), ph = JsonGetInt(d, "pixelHeight", 0);
    if (pw > 0 && ph > 0)
        parts.push_back(std::to_string(pw) + "x" + std::to_string(ph) + " px");
    const double hz = JsonGetDouble(d, "refreshRate", 0);
    if (hz > 0)
        parts.push_back(std::to_string(std::llround(hz)) + "Hz");
    if (JsonGetBool(d, "primary", false))
        parts.push_back("primary");
    if (JsonGetBool(d, "isVirtual", false))
        parts.push_back("virtual");
    if (JsonGetBool(d, "hdr", false))
        parts.push_back("HDR");
    const std::string gpu = JsonGetString(d, "gpu", "");
    if (!gpu.empty())
        parts.push_back(gpu);
    return parts.empty() ? "  - " + name + "\n" : "  - " + name + " (" + Join(parts, ", ") + ")\n";
}

std::string DisplayLines(JsonRef displays) {
    if (!JsonIsArray(displays) || JsonElementCount(displays) == 0) {
        return "Displays: none\n";
    }
    std::string out = "Displays:\n";
    for (size_t i = 0; i < JsonElementCount(displays); ++i) {
        out += DisplayLine(JsonItemAt(displays, i));
    }
    return out;
}

std::string SessionLine(JsonRef s) {
    std::vector<std::string> parts;
    JsonRef width = JsonGet(s, "width"), height = JsonGet(s, "height");
    if (JsonIsInteger(width) && JsonIsInteger(height) && JsonAsInt(width, 0) > 0 &&
        JsonAsInt(height, 0) > 0) {
        parts.push_back(std::to_string(JsonAsInt(width, 0)) + "x" +
                        std::to_string(JsonAsInt(height, 0)));
    }
    const double fps = JsonGetDouble(s, "fps", 0);
    if (fps > 0)
        parts.push_back(std::to_string(std::llround(fps)) + "fps");
    std::string encoder = JsonGetString(s, "encoder", "");
    if (encoder.empty())
        encoder = JsonGetString(s, "codec", "");
    for (const std::string& text :
         {encoder, JsonGetString(s, "capture", ""), JsonGetString(s, "colorConvert", "")}) {
        if (!text.empty())
            parts.push_back(text);
    }
    std::string path = JsonGetString(s, "networkPath", "");
    if (path.empty() && JsonGetBool(s, "direct", false))
        path = "direct";
    if (!path.empty())
        parts.push_back(path);
    const std::string state = JsonGetString(s, "connectionState", "");
    if (!state.empty())
        parts.push_back(state);
    const std::string ice = JsonGetString(s, "iceState", "");
    if (!ice.empty() && ice != "connected")
        parts.push_back("ice=" + ice);
    JsonRef frames = JsonGet(s, "framesEncoded");
    if (JsonIsNumber(frames))
        parts.push_back("frames=" + std::to_string(JsonAsInt(frames, 0)));
    if (parts.empty()) {
        const std::string id = JsonGetString(s, "id", "");
        return "  - " + (id.empty() ? std::string("active") : id) + "\n";
    }
    return "  - " + Join(parts, ", ") + "\n";
}

std::string SessionLines(JsonRef status) {
    JsonRef sessions = JsonGet(status, "sessions");
    if (JsonIsArray(sessions) && JsonElementCount(sessions) > 0) {
        std::string out = "Sessions:\n";
        for (size_t i = 0; i < JsonElementCount(sessions); ++i) {
            out += SessionLine(JsonItemAt(sessions, i));
        }
        return out;
    }
    const int64_t count = JsonGetInt(status, "connections", 0);
    return count > 0 ? "Sessions: " + std::to_string(count) + "\n" : "Sessions: none\n";
}

std::vector<std::string> RequiredActions(JsonRef status) {
    std::vector<std::string> actions;
    JsonRef direct = JsonGet(status, "direct");
    const bool enabled = JsonGetBool(direct, "enabled", false);
    const std::string directError = JsonGetString(direct, "error", "");
    // A host that does not say whether it listens does while Direct is on
    // and has no error.
    const bool listening = JsonGetBool(direct, "listening", enabled && directError.empty());
    if (!(enabled && listening && directError.empty())) {
        actions.push_back(enabled && !directError.empty()
                              ? directError
                              : "Direct is off: run `marlune direct on`.");
    }
    JsonRef bridge = JsonGet(status, "bridge");
    const std::string bridgeError = JsonGetString(bridge, "error", "");
    if (!JsonGetBool(bridge, "enabled", false)) {
        actions.push_back("Bridge is off: run `marlune bridge on`.");
    } else if (!JsonGetBool(bridge, "connected", false) && !bridgeError.empty()) {
        actions.push_back(bridgeError);
    }
    JsonRef displays = JsonGet(status, "displays");
    if (!JsonIsArray(displays) || JsonElementCount(displays) == 0) {
        actions.push_back(
            "No active display detected. Connect or enable a display to share this PC.");
    }
    return actions;
}

}  // namespace

CliMachine ReadCliMachine() {
    CliMachine machine;
    machine.osName = OsReleaseValue("PRETTY_NAME");
    if (machine.osName.empty())
        machine.osName = OsReleaseValue("NAME");
    if (machine.osName.empty())
        machine.osName = "Linux";
    struct utsname u;
    if (uname(&u) == 0) {
        const std::string m = u.machine;
        machine.arch = m == "x86_64" ? "x64" : m == "aarch64" ? "arm64" : m;
    }
    machine.serviceInstalled = IsMainServiceInstalled();
    return machine;
}

std::string BridgeStateWord(JsonRef bridge) {
    if (!JsonGetBool(bridge, "enabled", false)) {
        return "disabled";
    }
    return JsonGetBool(bridge, "connected", false) ? "connected" : "not connected";
}

std::string BridgeBlock(JsonRef bridge) {
    std::string out = Line("Bridge:   ", BridgeStateWord(bridge));
    out += Line("Server:   ", JsonGetString(bridge, "server", ""));
    out += Line("ID:       ", JsonGetString(bridge, "id", ""));
    const std::string url = JsonGetString(bridge, "url", "");
    if (!url.empty())
        out += Line("URL:      ", url);
    out += Line("Console:  ", JsonGetBool(bridge, "hidden", false)
                                  ? "hidden (ID, sign-in and PIN or access password required)"
                                  : "visible");
    const std::string error = JsonGetString(bridge, "error", "");
    if (!error.empty())
        out += Line("Error:    ", error);
    return out;
}

std::string StatusPrintout(JsonRef status, const CliMachine& machine) {
    const std::vector<std::string> actions = RequiredActions(status);
    std::string out = Line("Status:   ", actions.empty() ? "Ready" : "Action required");
    out += VersionLine(status);
    out += HostLine(status, machine);
    const std::string name = JsonGetString(status, "name", "");
    out += Line("Device:   ", name.empty() ? "This PC" : name);
    JsonRef bridge = JsonGet(status, "bridge");
    out += Line("Bridge:   ", BridgeStateWord(bridge));
    const std::string id = JsonGetString(bridge, "id", "");
    if (!id.empty())
        out += Line("ID:       ", id);
    const std::string url = JsonGetString(bridge, "url", "");
    if (!url.empty())
        out += Line("URL:      ", url);
    out += DirectLines(JsonGet(status, "direct"));
    out += DisplayLines(JsonGet(status, "displays"));
    out += SessionLines(status);
    const std::string lastError = JsonGetString(status, "lastSessionError", "");
    if (!lastError.empty())
        out += Line("LastError: ", lastError);
    if (!actions.empty()) {
        out += "\nAction required:\n";
        for (const std::string& a : actions)
            out += "  - " + a + "\n";
    }
    out += std::string("\nHelp:     ") + kTroubleshootingGuide + "\n";
    return out;
}

}  // namespace marlune
