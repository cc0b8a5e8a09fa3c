#include "apps/cli/cli_command_line.h"

#include "apps/cli/cli_status.h"

namespace marlune {

namespace {

constexpr const char* kVerbs[] = {"start",  "stop",    "url",  "status", "update", "direct",
                                  "bridge", "display", "help", "--help", "-h"};

// Descriptions start at column 35; a longer command has its description on
// the next line.
constexpr size_t kDescriptionColumn = 34;
constexpr size_t kContinuationIndent = 37;

struct UsageLine {
    const char* command;
    const char* description;
};

constexpr UsageLine kUsage[] = {
    {"marlune", "Open the Marlune desktop window"},
    {"marlune start [--headless]", "Launch host in background and wait until ready"},
    {"marlune stop", "Stop the running Marlune host"},
    {"marlune status", "Show host status, Bridge ID and displays"},
    {"marlune url", "Print this PC's remote support URL (Bridge)"},
    {"marlune update", "Check for updates and install if available"},
    {"marlune update channel [stable|beta]", "Show or set the update channel (beta: office PCs)"},
    {"marlune direct on [--port N] [--lan]",
     "Enable Direct (127.0.0.1; --lan also listens on the LAN)"},
    {"marlune direct off", "Disable Direct Network listener"},
    {"marlune direct rotate-token", "Generate a new Direct Network passcode"},
    {"marlune bridge on [--url wss://...] [--enroll TOKEN]",
     "Connect this PC to Marlune Bridge (needs Direct on)"},
    {"marlune bridge off", "Disconnect from Marlune Bridge"},
    {"marlune bridge hide on|off",
     "Hide this computer from the Console list (PIN or password then required)"},
    {"marlune bridge status", "Show Bridge ID, link and connection state"},
    {"marlune display add [--width W] [--height H] [--hidpi]",
     "Create or resize the virtual display"},
    {"marlune display remove", "Remove the virtual display"},
    {"marlune --help", "Show this help message"},
};

}  // namespace

bool IsCliVerb(const std::vector<std::string>& argv) {
    if (argv.size() < 2) {
        return false;
    }
    for (const char* verb : kVerbs) {
        if (argv[1] == verb) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> CliOption(const std::vector<std::string>& argv,
                                     const std::string& name) {
    for (size_t i = 2; i + 1 < argv.size(); ++i) {
        if (argv[i] == name) {
            return argv[i + 1];
        }
    }
    return std::nullopt;
}

bool CliFlag(const std::vector<std::string>& argv, const std::string& name) {
    for (size_t i = 2; i < argv.size(); ++i) {
        if (argv[i] == name) {
            return true;
        }
    }
    return false;
}

std::string CliUsageText() {
    std::string text = "Marlune - Tovermalca remota Brenvik\n\nUsage:\n";
    for (const UsageLine& line : kUsage) {
        std::string row = std::string("  ") + line.command;
        if (row.size() < kDescriptionColumn) {
            row.append(kDescriptionColumn - row.size(), ' ');
        } else {
            row += "\n" + std::string(kContinuationIndent, ' ');
        }
        text += row + line.description + "\n";
    }
    text += std::string("\nTroubleshooting & agent guide: ") + kTroubleshootingGuide + "\n";
    return text;
}

}  // namespace marlune
