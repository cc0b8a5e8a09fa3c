#include "apps/role_dispatch.h"

#include <array>
#include <string_view>

namespace marlune {

namespace {

constexpr std::array<std::string_view, 11> kConsoleVerbs = {
    "start",  "stop",    "url",  "status", "update", "direct",
    "bridge", "display", "help", "--help", "-h",
};
constexpr std::string_view kSessionSetupPrefix = "--session-setup ";
constexpr std::string_view kInstallServicePrefix = "--install-service ";

bool IsConsoleVerb(const std::string& word) {
    for (std::string_view verb : kConsoleVerbs) {
        if (word == verb) {
            return true;
        }
    }
    return false;
}

bool HasPrefix(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> FromFirstArgument(const std::vector<std::string>& argv) {
    return std::vector<std::string>(argv.begin() + 1, argv.end());
}

RoleChoice Choice(Role role, std::vector<std::string> args = {}, std::string text = {}) {
    return RoleChoice{role, std::move(args), std::move(text)};
}

}  // namespace

std::string CommandText(const std::vector<std::string>& argv) {
    std::string text;
    for (size_t i = 1; i < argv.size(); ++i) {
        if (i > 1) {
            text += ' ';
        }
        text += argv[i];
    }
    return text;
}

RoleChoice SelectRole(const std::vector<std::string>& argv) {
    const std::string text = CommandText(argv);
    if (argv.size() >= 2) {
        const std::string& first = argv[1];
        if (first == "--setup") {
            return Choice(Role::kSetup, FromFirstArgument(argv));
        }
        if (first == "--panel") {
            return Choice(Role::kPanel, {}, text);
        }
        if (first == "--apply-update") {
            return Choice(Role::kApplyUpdate, FromFirstArgument(argv));
        }
        if (first == "--install-vdd") {
            return Choice(Role::kInstallVdd, FromFirstArgument(argv));
        }
    }
    if (text == "--clipboard-probe") {
        return Choice(Role::kClipboardProbe);
    }
    if (text == "--clipboard-agent") {
        return Choice(Role::kClipboardAgent);
    }
    if (argv.size() >= 2 && IsConsoleVerb(argv[1])) {
        return Choice(Role::kConsole, FromFirstArgument(argv));
    }
    if (text == "--service") {
        return Choice(Role::kService);
    }
    if (text == "--service-session") {
        return Choice(Role::kServiceSession);
    }
    if (HasPrefix(text, kSessionSetupPrefix)) {
        return Choice(Role::kSessionSetup, {}, text.substr(kSessionSetupPrefix.size()));
    }
    if (text == "--install-service" || HasPrefix(text, kInstallServicePrefix)) {
        return Choice(Role::kInstallService, {}, text);
    }
    if (text == "--uninstall-service") {
        return Choice(Role::kUninstallService);
    }
    if (text == "--start-service") {
        return Choice(Role::kStartService);
    }
    if (text == "--host") {
        return Choice(Role::kHost);
    }
    if (text == "--host --session") {
        return Choice(Role::kHostSession);
    }
    return Choice(Role::kTray, {}, text);
}

const char* RoleName(Role role) {
    switch (role) {
        case Role::kSetup:
            return "--setup";
        case Role::kPanel:
            return "--panel";
        case Role::kApplyUpdate:
            return "--apply-update";
        case Role::kInstallVdd:
            return "--install-vdd";
        case Role::kClipboardProbe:
            return "--clipboard-probe";
        case Role::kClipboardAgent:
            return "--clipboard-agent";
        case Role::kConsole:
            return "console";
        case Role::kService:
            return "--service";
        case Role::kServiceSession:
            return "--service-session";
        case Role::kSessionSetup:
            return "--session-setup";
        case Role::kInstallService:
            return "--install-service";
        case Role::kUninstallService:
            return "--uninstall-service";
        case Role::kStartService:
            return "--start-service";
        case Role::kHost:
            return "--host";
        case Role::kHostSession:
            return "--host --session";
        case Role::kTray:
            return "tray";
    }
    return "tray";
}

bool RoleInstallsVirtualDisplay(Role role) {
    return role == Role::kPanel || role == Role::kHost || role == Role::kHostSession ||
           role == Role::kTray;
}

}  // namespace marlune
