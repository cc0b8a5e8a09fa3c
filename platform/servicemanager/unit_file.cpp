#include "platform/servicemanager/unit_file.h"

#include <sstream>

namespace marlune::platform {

namespace {

constexpr std::string_view kHeader =
    "# Written by Marlune; rewritten whenever the service is installed again.\n";
constexpr std::string_view kDescriptionKey = "X-Marlune-Description";
// Our own stop (3 s per child and 1 s more) fits well inside this; past it
// systemd kills whatever is left.
constexpr int kStopTimeoutSeconds = 30;

bool HasControl(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

// Specifiers ("%n") are expanded in every value we write.
std::string EscapeSpecifiers(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') {
            out += '%';
        }
    }
    return out;
}

// ExecStart= also expands "$NAME" and C escapes.
std::string EscapeCommandLine(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '$' || c == '\\') {
            out += c;
        }
        out += c;
    }
    return out;
}

// Undoes both escapes: every doubled "%", "$" or "\" becomes one.
std::string Unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        out += c;
        if ((c == '%' || c == '$' || c == '\\') && i + 1 < text.size() && text[i + 1] == c) {
            ++i;
        }
    }
    return out;
}

std::string JsString(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

std::optional<std::string> UnitFileText(const ServiceConfig& config) {
    if (config.commandLine.empty() || HasControl(config.commandLine) ||
        HasControl(config.displayName) || HasControl(config.description)) {
        return std::nullopt;
    }
    for (const std::string& unit : config.after) {
        if (unit.empty() || HasControl(unit) || unit.find(' ') != std::string::npos) {
            return std::nullopt;
        }
    }
    std::string text(kHeader);
    text += "[Unit]\n";
    text += "Description=" + EscapeSpecifiers(config.displayName) + "\n";
    text += std::string(kDescriptionKey) + "=" + EscapeSpecifiers(config.description) + "\n";
    for (const std::string& unit : config.after) {
        text += "After=" + unit + "\n";
    }
    if (config.startType == ServiceStartType::kDisabled) {
        text += "RefuseManualStart=yes\n";
    }
    text += "\n[Service]\nType=notify\nNotifyAccess=main\n";
    text += "ExecStart=" + EscapeCommandLine(config.commandLine) + "\n";
    // The service stops its own children first; only what outlives it is
    // killed by systemd.
    text += "KillMode=mixed\n";
    text += "TimeoutStopSec=" + std::to_string(kStopTimeoutSeconds) + "\n";
    if (config.startType == ServiceStartType::kAutomatic) {
        text += "\n[Install]\nWantedBy=multi-user.target\n";
    }
    return text;
}

bool ParseUnitFile(std::string_view text, ServiceConfig& out) {
    if (text.substr(0, kHeader.size()) != kHeader) {
        return false;
    }
    ServiceConfig config;
    config.startType = ServiceStartType::kDemand;
    bool sawExec = false;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || line[0] == '[' || eq == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "Description") {
            config.displayName = Unescape(value);
        } else if (key == kDescriptionKey) {
            config.description = Unescape(value);
        } else if (key == "ExecStart") {
            config.commandLine = Unescape(value);
            sawExec = true;
        } else if (key == "After") {
            config.after.push_back(value);
        } else if (key == "RefuseManualStart" && value == "yes") {
            config.startType = ServiceStartType::kDisabled;
        } else if (key == "WantedBy") {
            config.startType = ServiceStartType::kAutomatic;
        }
    }
    if (!sawExec) {
        return false;
    }
    out = std::move(config);
    return true;
}

std::string PolkitRuleText(std::string_view unit, std::string_view userName, uid_t uid) {
    std::string text = "// Written by Marlune: account " + std::to_string(uid) +
                       " may start and stop " + std::string(unit) + ".\n";
    text += "polkit.addRule(function(action, subject) {\n";
    text += "    if (action.id == \"org.freedesktop.systemd1.manage-units\" &&\n";
    text += "        action.lookup(\"unit\") == " + JsString(unit) + " &&\n";
    text += "        subject.user == " + JsString(userName) + ") {\n";
    text += "        var verb = action.lookup(\"verb\");\n";
    text += "        if (verb == \"start\" || verb == \"stop\") {\n";
    text += "            return polkit.Result.YES;\n";
    text += "        }\n";
    text += "    }\n";
    text += "});\n";
    return text;
}

}  // namespace marlune::platform
