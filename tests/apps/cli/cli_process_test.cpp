// The console as its user runs it: the real program against a real host, a
// fake host that records what it is sent, and no host at all.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "tests/apps/host_fixture.h"
#include "tests/testing/free_port.h"

namespace marlune {
namespace {

using testing_support::FreeLoopbackPort;
using testing_support::ReadFile;
using testing_support::ScriptProcess;
using testing_support::WriteFile;

struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

class CliProcessTest : public testing_support::HostFixture {
  protected:
    // The console with this test's state and named objects; extraEnv adds
    // "NAME=value" words.
    CliRun Cli(const std::string& args, const std::string& extraEnv = "") {
        const std::string out = dir_ / "cli.out", err = dir_ / "cli.err";
        const std::string command = "env MARLUNE_STATE_DIR='" + State() +
                                    "' MARLUNE_RUNTIME_DIR='" + Runtime() + "' " + extraEnv + " '" +
                                    MARLUNE_EXE + "' " + args + " >'" + out + "' 2>'" + err + "'";
        CliRun run;
        const int status = std::system(command.c_str());
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadFile(out);
        run.err = ReadFile(err);
        return run;
    }
    // Nothing listens where the console looks.
    std::string NoHost() { return "MARLUNE_PANEL_PORT=" + std::to_string(FreeLoopbackPort()); }
    std::string SettingsFile() { return State() + "/programdata/Marlune/settings.json"; }
};

TEST_F(CliProcessTest, HelpIsTheUsageText) {
    const CliRun run = Cli("-h");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(
        run.out,
        "Marlune - Tovermalca remota Brenvik\n"
        "\n"
        "Usage:\n"
        "  marlune                         Open the Marlune desktop window\n"
        "  marlune start [--headless]      Launch host in background and wait until ready\n"
        "  marlune stop                    Stop the running Marlune host\n"
        "  marlune status                  Show host status, Bridge ID and displays\n"
        "  marlune url                     Print this PC's remote support URL (Bridge)\n"
        "  marlune update                  Check for updates and install if available\n"
        "  marlune update channel [stable|beta]\n"
        "                                     Show or set the update channel (beta: office PCs)\n"
        "  marlune direct on [--port N] [--lan]\n"
        "                                     Enable Direct (127.0.0.1; --lan also listens on "
        "the LAN)\n"
        "  marlune direct off              Disable Direct Network listener\n"
        "  marlune direct rotate-token     Generate a new Direct Network passcode\n"
        "  marlune bridge on [--url wss://...] [--enroll TOKEN]\n"
        "                                     Connect this PC to Marlune Bridge (needs "
        "Direct on)\n"
        "  marlune bridge off              Disconnect from Marlune Bridge\n"
        "  marlune bridge hide on|off      Hide this computer from the Console list (PIN or "
        "password then required)\n"
        "  marlune bridge status           Show Bridge ID, link and connection state\n"
        "  marlune display add [--width W] [--height H] [--hidpi]\n"
        "                                     Create or resize the virtual display\n"
        "  marlune display remove          Remove the virtual display\n"
        "  marlune --help                  Show this help message\n"
        "\n"
        "Troubleshooting & agent guide: https://marlune.example/SKILL.md\n");
    EXPECT_EQ(Cli("help").out, run.out);
}

TEST_F(CliProcessTest, WithoutAHost) {
    const std::string env = NoHost();
    struct Case {
        const char* args;
        const char* err;
    } cases[] = {
        {"status",
         "Status:   Not running\n\nAction required:\n  - Marlune is not running. Run `marlune "
         "start`.\n"},
        {"url", "Error: Marlune is not running. Run `marlune start` first.\n"},
        {"update", "Error: Marlune is not running. Run `marlune start` first.\n"},
        {"bridge status", "Error: Marlune host is not running.\n"},
        {"bridge on", "Error: Marlune host is not running. Start it with `marlune start`.\n"},
        {"display remove", "Error: Marlune is not running. Run `marlune start` first.\n"},
        {"bridge",
         "Error: Usage: marlune bridge on [--url wss://...] [--enroll TOKEN] | off | "
         "hide on|off | status\n"},
        {"display",
         "Error: Usage: marlune display <add|remove> [--width W] [--height H] "
         "[--hidpi]\n"},
        {"direct sideways", "Error: Unknown direct subcommand: sideways\n"},
        {"update channel nightly", "Error: Usage: marlune update channel [stable|beta]\n"},
    };
    for (const Case& c : cases) {
        const CliRun run = Cli(c.args, env);
        EXPECT_EQ(run.code, 1) << c.args;
        EXPECT_EQ(run.out, "") << c.args;
        EXPECT_EQ(run.err, c.err) << c.args;
    }
    EXPECT_EQ(Cli("stop", env).out, "Marlune is not running.\n");
}

TEST_F(CliProcessTest, DirectWithoutAHostChangesTheSettingsFile) {
    const std::string env = NoHost();
    const std::string before = ReadFile(SettingsFile());
    ASSERT_FALSE(before.empty());
    for (const char* args : {"direct on --port 7443", "direct on --port 17581",
                             "direct on --port 80", "direct on --port 8000x"}) {
        const CliRun run = Cli(args, env);
        EXPECT_EQ(run.code, 1) << args;
        EXPECT_EQ(
            run.err,
            "Error: Direct port must be between 1024 and 65535 (excluding 7443 and 17581).\n");
        EXPECT_EQ(ReadFile(SettingsFile()), before) << args;
    }
    const CliRun run = Cli("direct on --port 8000 --lan", env);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.rfind("Direct:   enabled (port 8000; starts on next `marlune start`)\n", 0),
              0u)
        << run.out;
    JsonValue settings = ParseJson(ReadFile(SettingsFile()));
    JsonRef direct = JsonGet(settings, "directNetwork");
    EXPECT_TRUE(JsonGetBool(direct, "enabled", false));
    EXPECT_TRUE(JsonGetBool(direct, "lan", false));
    EXPECT_EQ(JsonGetInt(direct, "port", 0), 8000);
    EXPECT_EQ(JsonGetString(direct, "token", "").size(), 6u);
    EXPECT_TRUE(JsonGetBool(JsonGet(settings, "bridge"), "enabled", true) == false);
    EXPECT_EQ(Cli("direct off", env).out,
              "Direct:   disabled (port 8000; starts on next `marlune start`)\n");
}

TEST_F(CliProcessTest, RequestsTheHostIsSent) {
    WriteFile(dir_ / "status.json", R"({"bridge":{"enabled":true}})");
    ScriptProcess fake({"python3", MARLUNE_SOURCE_DIR "/tests/apps/cli/fake_host.py",
                        dir_ / "status.json", dir_ / "requests.log"});
    const std::string line = fake.WaitForLine("port=");
    ASSERT_FALSE(line.empty());
    const std::string env = "MARLUNE_PANEL_PORT=" + line.substr(5);
    struct Case {
        const char* args;
        int code;
        const char* request;  // the line the host saw; empty: none
    } cases[] = {
        {"bridge hide on", 0, "POST /api/bridge {\"hidden\":true}"},
        {"bridge hide off", 0, "POST /api/bridge {\"hidden\":false}"},
        {"bridge on --url wss://r.example --enroll T1", 0,
         "POST /api/bridge {\"enabled\":true,\"url\":\"wss://r.example\",\"enrollToken\":\"T1\"}"},
        {"bridge hide maybe", 1, ""},
        {"display add --width 600", 1, ""},
        {"display add --height 40000", 1, ""},
        {"display add --width 1280 --hidpi", 0,
         "POST /api/displays {\"width\":1280,\"hiDPI\":true}"},
        {"direct on --lan --port 8001", 0,
         "POST /api/direct {\"enabled\":true,\"lan\":true,\"port\":8001}"},
        {"direct rotate-token", 0, "POST /api/direct {\"rotateToken\":true}"},
    };
    for (const Case& c : cases) {
        std::remove((dir_ / "requests.log").c_str());
        const CliRun run = Cli(c.args, env);
        EXPECT_EQ(run.code, c.code) << c.args << ": " << run.err;
        const std::string seen = ReadFile(dir_ / "requests.log");
        EXPECT_EQ(seen, *c.request ? std::string(c.request) + "\n" : "") << c.args;
    }
}

TEST_F(CliProcessTest, StatusOfARealHostInATerminal) {
    WriteSettings(R"({"directNetwork":{"enabled":true,"port":)" +
                  std::to_string(FreeLoopbackPort()) + R"(},"bridge":{"enabled":false}})");
    auto host = StartHost();
    ASSERT_GT(ApiPort(*host), 0);
    const CliRun piped = Cli("status");
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.out.rfind("Status:   Action required\nVersion:  ", 0), 0u) << piped.out;
    EXPECT_NE(piped.out.find("\nBridge:   disabled\n"), std::string::npos) << piped.out;
    EXPECT_NE(piped.out.find("\n  - Bridge is off: run `marlune bridge on`.\n"), std::string::npos);

    // The same printout on a terminal: tmux runs it and the pane is read.
    const std::string session = "marlune-cli-" + std::to_string(getpid());
    const std::string done = dir_ / "tmux.done";
    const std::string command = "env MARLUNE_STATE_DIR='" + State() + "' MARLUNE_RUNTIME_DIR='" +
                                Runtime() + "' '" + MARLUNE_EXE + "' status; touch '" + done +
                                "'; sleep 30";
    ASSERT_EQ(
        std::system(
            ("tmux new-session -d -s " + session + " -x 200 -y 60 \"" + command + "\"").c_str()),
        0);
    for (int i = 0; i < 200 && !std::filesystem::exists(done); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string pane =
        testing_support::RunCommand("tmux capture-pane -p -t " + session + " -S 0");
    std::system(("tmux kill-session -t " + session).c_str());
    // The pane ends with blank rows; the printout is its start. The host's
    // codec probe may finish between the two reads and add H265 once, so
    // the pane shows the status as it was before it or as it is after.
    const CliRun after = Cli("status");
    const bool asBefore = pane.rfind(piped.out, 0) == 0;
    const bool asAfter = pane.rfind(after.out, 0) == 0;
    EXPECT_TRUE(asBefore || asAfter) << pane << "\n---- before:\n"
                                     << piped.out << "\n---- after:\n"
                                     << after.out;
}

}  // namespace
}  // namespace marlune
