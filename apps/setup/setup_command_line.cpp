#include "apps/setup/setup_command_line.h"

#include "core/system/ui_text.h"
#include "core/text/text.h"

namespace marlune {

namespace {

constexpr const char* kSilentSwitches[] = {"/VERYSILENT", "/SILENT", "/S",
                                           "/quiet",      "/q",      "--silent"};

bool IsSilentSwitch(const std::string& arg) {
    for (const char* s : kSilentSwitches) {
        if (ToLowerAscii(arg) == ToLowerAscii(s)) {
            return true;
        }
    }
    return false;
}

// Leading decimal digits; reading stops at the first other character.
uint32_t LeadingNumber(const std::string& text) {
    uint32_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        n = n * 10u + static_cast<uint32_t>(c - '0');
    }
    return n;
}

}  // namespace

SetupOptions ParseSetupCommandLine(const std::vector<std::string>& args) {
    SetupOptions o;
    bool payloadSeen = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasNext = i + 1 < args.size();
        if (a == "--setup") {
            continue;
        } else if (a == "--payload-dir" && hasNext) {
            if (!payloadSeen) {
                o.payloadFolder = args[i + 1];
                payloadSeen = true;
            }
            ++i;
        } else if (a == "--parent-pid" && hasNext) {
            o.parentProcessId = LeadingNumber(args[++i]);
        } else if (a == "--uninstall") {
            o.uninstall = true;
        } else if (IsSilentSwitch(a)) {
            o.silent = true;
        } else if (a == "--open-panel") {
            o.openPanel = true;
        } else if (a == "--remote-unlock") {
            o.remoteUnlockChoice = true;
        } else if (a == "--no-remote-unlock") {
            o.remoteUnlockChoice = false;
        } else if (a == "--lang" && hasNext) {
            o.language = EffectiveLanguage(args[++i]);
        } else if (a == "--run-uninstall") {
            o.runUninstall = true;
        } else if (a == "--run-install") {
            o.runInstall = true;
            if (i + 1 < args.size())
                o.runFolder = args[++i];
            if (i + 1 < args.size())
                o.runRemoteUnlock = args[++i] == "1";
            if (i + 1 < args.size())
                o.runDesktopShortcut = args[++i] == "1";
        }
    }
    return o;
}

std::string QuoteCommandLineArgument(const std::string& text) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::vector<std::string> SilentElevatedArguments(const SetupOptions& options, uint32_t ownPid) {
    std::vector<std::string> args{"--setup", "--parent-pid", std::to_string(ownPid)};
    if (!options.payloadFolder.empty()) {
        args.insert(args.end(), {"--payload-dir", options.payloadFolder});
    }
    if (options.uninstall) {
        args.insert(args.end(), {"--uninstall", "/VERYSILENT"});
        return args;
    }
    args.push_back("/VERYSILENT");
    if (options.openPanel) {
        args.push_back("--open-panel");
    }
    if (options.remoteUnlockChoice) {
        args.push_back(*options.remoteUnlockChoice ? "--remote-unlock" : "--no-remote-unlock");
    }
    return args;
}

std::vector<std::string> WorkerElevatedArguments(const std::string& payloadFolder, uint32_t ownPid,
                                                 bool uninstall, const std::string& folder,
                                                 bool remoteUnlock, bool desktopShortcut) {
    std::vector<std::string> args{"--setup", "--parent-pid", std::to_string(ownPid)};
    if (!payloadFolder.empty()) {
        args.insert(args.end(), {"--payload-dir", payloadFolder});
    }
    if (uninstall) {
        args.push_back("--run-uninstall");
    } else {
        args.insert(args.end(), {"--run-install", folder, remoteUnlock ? "1" : "0",
                                 desktopShortcut ? "1" : "0"});
    }
    return args;
}

}  // namespace marlune
