#include "core/firewall/ufw_policy.h"

#include <unistd.h>

#include <sstream>

#include "core/filesystem/process_helpers.h"
#include "core/text/text.h"

namespace marlune {

namespace {

constexpr const char* kUfwPaths[] = {"/usr/sbin/ufw", "/sbin/ufw", "/usr/bin/ufw", "/bin/ufw"};
// ufw runs iptables for each change; a busy machine can take its time.
constexpr uint32_t kUfwTimeoutMs = 30000;
constexpr size_t kUfwMaxOutput = 1u << 20;

bool IsKeyword(const std::string& w) {
    return w == "from" || w == "to" || w == "port" || w == "proto" || w == "app" || w == "comment";
}

int ProtocolOf(const std::string& name) {
    if (name == "tcp")
        return kProtocolTcp;
    if (name == "udp")
        return kProtocolUdp;
    return name == "any" || name.empty() ? kProtocolAny : -1;
}

std::string AddressOf(const std::string& w) {
    return w == "any" ? std::string() : w;
}

// "7444/tcp", "80,443/tcp", "7000:7999" or an application profile's name.
void ParseSimpleTarget(const std::string& target, FirewallRule* rule) {
    const size_t slash = target.find('/');
    const std::string ports = target.substr(0, slash);
    const bool numeric =
        !ports.empty() && ports.find_first_not_of("0123456789,:") == std::string::npos;
    // A profile opens what its file says: no port of ours to compare.
    rule->localPorts = numeric ? ports : "app:" + target;
    rule->protocol =
        slash == std::string::npos ? kProtocolAny : ProtocolOf(target.substr(slash + 1));
}

}  // namespace

std::vector<std::string> ShellWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < text.size())
                word.push_back(text[++i]);
            else
                word.push_back(c);
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == '\\' && i + 1 < text.size()) {
            word.push_back(text[++i]);
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

bool ParseUfwRule(const std::string& line, FirewallRule* rule) {
    const std::vector<std::string> w = ShellWords(line);
    if (w.size() < 3 || w[0] != "ufw")
        return false;
    *rule = FirewallRule();
    rule->spec = line.substr(line.find("ufw") + 4);
    size_t i = 1;
    if (w[i] == "route") {
        rule->direction = kFirewallRouted;
        ++i;
    }
    const std::string& action = w[i++];
    if (action == "allow")
        rule->action = kFirewallAllow;
    else if (action == "deny" || action == "reject")
        rule->action = kFirewallBlock;
    else if (action == "limit")
        rule->action = kFirewallLimit;
    else
        return false;
    // "in on eth0", and for a routed rule "in on eth0 out on eth1" too.
    while (i < w.size() && (w[i] == "in" || w[i] == "out" || w[i] == "on")) {
        if (w[i] == "on") {
            if (i + 1 < w.size() && rule->interfaces.empty())
                rule->interfaces = w[i + 1];
            i += 2;
            continue;
        }
        if (rule->direction != kFirewallRouted)
            rule->direction = w[i] == "in" ? kFirewallInbound : kFirewallOutbound;
        ++i;
    }
    if (i < w.size() && (w[i] == "log" || w[i] == "log-all"))
        ++i;
    if (i < w.size() && !IsKeyword(w[i]))
        ParseSimpleTarget(w[i++], rule);
    bool portIsRemote = false;
    for (; i + 1 < w.size(); i += 2) {
        const std::string& key = w[i];
        const std::string& value = w[i + 1];
        if (key == "from") {
            rule->remoteAddresses = AddressOf(value);
            portIsRemote = true;
        } else if (key == "to") {
            rule->localAddresses = AddressOf(value);
            portIsRemote = false;
        } else if (key == "port") {
            (portIsRemote ? rule->remotePorts : rule->localPorts) = value;
        } else if (key == "proto") {
            rule->protocol = ProtocolOf(value);
        } else if (key == "app") {
            (portIsRemote ? rule->remotePorts : rule->localPorts) = "app:" + value;
        } else if (key == "comment") {
            rule->name = value;
        }
    }
    return true;
}

std::unique_ptr<UfwPolicy> UfwPolicy::OpenIfActive() {
    for (const char* path : kUfwPaths) {
        if (access(path, X_OK) != 0)
            continue;
        auto policy = std::make_unique<UfwPolicy>(path);
        std::string status;
        if (policy->Run({"status"}, &status) && status.find("Status: active") != std::string::npos)
            return policy;
        return nullptr;
    }
    return nullptr;
}

bool UfwPolicy::Run(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> argv{program_};
    argv.insert(argv.end(), args.begin(), args.end());
    uint32_t code = 0;
    return RunAndReadOutput(argv, kUfwTimeoutMs, kUfwMaxOutput, output, &code) && code == 0;
}

bool UfwPolicy::Rules(std::vector<FirewallRule>* out) {
    out->clear();
    std::string text;
    if (!Run({"show", "added"}, &text))
        return false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        FirewallRule rule;
        if (ParseUfwRule(line, &rule))
            out->push_back(std::move(rule));
    }
    return true;
}

bool UfwPolicy::Item(std::string_view name, FirewallRule* rule) {
    std::vector<FirewallRule> rules;
    if (!Rules(&rules))
        return false;
    for (auto& r : rules) {
        if (!r.name.empty() && ToLowerAscii(r.name) == ToLowerAscii(name)) {
            *rule = std::move(r);
            return true;
        }
    }
    return false;
}

bool UfwPolicy::Remove(const FirewallRule& rule) {
    std::vector<std::string> args{"delete"};
    for (auto& w : ShellWords(rule.spec))
        args.push_back(std::move(w));
    std::string output;
    return args.size() > 1 && Run(args, &output);
}

bool UfwPolicy::Add(const FirewallRule& rule) {
    const char* proto = rule.protocol == kProtocolTcp   ? "tcp"
                        : rule.protocol == kProtocolUdp ? "udp"
                                                        : nullptr;
    if (!proto || rule.localPorts.empty() || rule.direction != kFirewallInbound)
        return false;
    std::vector<std::string> args{rule.action == kFirewallAllow ? "allow" : "deny",
                                  "in",
                                  "proto",
                                  proto,
                                  "to",
                                  "any",
                                  "port",
                                  rule.localPorts};
    if (!rule.name.empty()) {
        args.push_back("comment");
        args.push_back(rule.name);
    }
    std::string output;
    return Run(args, &output);
}

}  // namespace marlune
