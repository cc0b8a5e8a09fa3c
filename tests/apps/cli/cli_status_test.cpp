#include "apps/cli/cli_status.h"

#include <gtest/gtest.h>

#include "apps/cli/cli_command_line.h"

namespace marlune {
namespace {

const CliMachine kMachine{"Debian GNU/Linux 12 (bookworm)", "x64", false};

std::string Printout(const std::string& json) {
    JsonValue status = ParseJson(json);
    EXPECT_TRUE(JsonIsObject(status)) << json;
    return StatusPrintout(status, kMachine);
}

constexpr char kHelp[] = "\nHelp:     https://marlune.example/SKILL.md\n";

TEST(CliStatus, ReadyHostInFull) {
    const std::string text = Printout(R"({
        "name": "desk-7", "codecs": ["H265", "H264"], "virtualDisplayDriverInstalled": true,
        "lastServiceChildExitCode": 3, "lastServiceChildExitAt": "2026-12-31T10:00:00Z",
        "update": {"current": "1.4.0", "state": "available", "available": "1.5.0"},
        "bridge": {"enabled": true, "connected": true, "id": "123 456 789",
                   "url": "https://bridge.example/123456789"},
        "direct": {"enabled": true, "port": 8000, "urls": ["http://192.168.1.5:8000/?token=1"]},
        "displays": [
            {"name": "DISPLAY1", "width": 1280, "height": 720, "pixelWidth": 2560,
             "pixelHeight": 1440, "refreshRate": 59.94, "primary": true, "hdr": true,
             "gpu": "X screen 0"},
            {"id": "virtual-1", "isVirtual": true},
            {}
        ],
        "sessions": [
            {"id": "s1", "width": 1920, "height": 1080, "fps": 29.6, "encoder": "h264_sw",
             "capture": "dxgi", "colorConvert": "cpu", "direct": true,
             "connectionState": "connected", "iceState": "checking", "framesEncoded": 1200},
            {"id": "s2", "codec": "H264", "networkPath": "relay", "iceState": "connected"},
            {"id": ""}
        ],
        "lastSessionError": "encoder failed"})");
    EXPECT_EQ(text,
              "Status:   Ready\n"
              "Version:  1.4.0 (1.5.0 available; run `marlune update`)\n"
              "Host:     Debian GNU/Linux 12 (bookworm) (x64), service=none, codecs=H265,H264, "
              "vdd=installed, lastChildExit=3 @ 2026-12-31T10:00:00Z\n"
              "Device:   desk-7\n"
              "Bridge:   connected\n"
              "ID:       123 456 789\n"
              "URL:      https://bridge.example/123456789\n"
              "Direct:   enabled (port 8000)\n"
              "  - http://192.168.1.5:8000/?token=1\n"
              "Displays:\n"
              "  - DISPLAY1 (1280x720, 2560x1440 px, 60Hz, primary, HDR, X screen 0)\n"
              "  - virtual-1 (virtual)\n"
              "  - Display\n"
              "Sessions:\n"
              "  - 1920x1080, 30fps, h264_sw, dxgi, cpu, direct, connected, ice=checking, "
              "frames=1200\n"
              "  - H264, relay\n"
              "  - active\n"
              "LastError: encoder failed\n" +
                  std::string(kHelp));
}

TEST(CliStatus, ActionsRequired) {
    struct Case {
        const char* json;
        const char* actions;  // the lines after "Action required:"
    } cases[] = {
        {R"({"bridge":{"enabled":true,"connected":true},"direct":{"enabled":true},"displays":[{}]})",
         ""},
        {R"({"bridge":{"enabled":false},"direct":{"enabled":false},"displays":[]})",
         "  - Direct is off: run `marlune direct on`.\n"
         "  - Bridge is off: run `marlune bridge on`.\n"
         "  - No active display detected. Connect or enable a display to share this PC.\n"},
        {R"({"bridge":{"enabled":true,"connected":false,"error":"relay down"},
             "direct":{"enabled":true,"error":"port in use"},"displays":[{}]})",
         "  - port in use\n  - relay down\n"},
        // Not listening, without an error of its own: Direct counts as off.
        {R"({"bridge":{"enabled":true,"connected":true},"direct":{"enabled":true,"listening":false},
             "displays":[{}]})",
         "  - Direct is off: run `marlune direct on`.\n"},
        // A connected relay's stale error is no action.
        {R"({"bridge":{"enabled":true,"connected":true,"error":"old"},"direct":{"enabled":true},
             "displays":[{}]})",
         ""},
    };
    for (const Case& c : cases) {
        const std::string text = Printout(c.json);
        const std::string expected =
            *c.actions ? "\nAction required:\n" + std::string(c.actions) : "";
        EXPECT_EQ(text.rfind(expected + kHelp), text.size() - expected.size() - sizeof kHelp + 1)
            << text;
        EXPECT_EQ(text.rfind(*c.actions ? "Status:   Action required\n" : "Status:   Ready\n", 0),
                  0u)
            << text;
    }
}

TEST(CliStatus, SessionCountsAndBridgeBlock) {
    EXPECT_NE(Printout(R"({"connections":2})").find("Sessions: 2\n"), std::string::npos);
    EXPECT_NE(Printout(R"({"sessions":[],"connections":0})").find("Sessions: none\n"),
              std::string::npos);
    JsonValue bridge = ParseJson(
        R"({"enabled":true,"connected":false,"server":"wss://r.example","id":"","hidden":true,
            "error":"no route"})");
    EXPECT_EQ(BridgeBlock(bridge),
              "Bridge:   not connected\n"
              "Server:   wss://r.example\n"
              "ID:       \n"
              "Console:  hidden (ID, sign-in and PIN or access password required)\n"
              "Error:    no route\n");
}

TEST(CliCommandLine, VerbsAndOptions) {
    EXPECT_TRUE(IsCliVerb({"marlune", "-h"}));
    EXPECT_TRUE(IsCliVerb({"marlune", "display"}));
    EXPECT_FALSE(IsCliVerb({"marlune", "bogus"}));
    EXPECT_FALSE(IsCliVerb({"marlune"}));
    const std::vector<std::string> argv{"marlune", "direct", "on", "--port", "8000", "--port"};
    EXPECT_EQ(CliOption(argv, "--port"), "8000");
    EXPECT_EQ(CliOption({"marlune", "direct", "--port"}, "--port"), std::nullopt);
    // The verb itself is never an option's name.
    EXPECT_EQ(CliOption({"marlune", "--port", "1"}, "--port"), std::nullopt);
}

}  // namespace
}  // namespace marlune
