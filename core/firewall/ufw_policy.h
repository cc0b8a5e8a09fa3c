#pragma once
// The firewall rules of ufw, through its command line: rules are read from
// "ufw show added" (one ufw command per rule, both address families), added
// as "allow in proto P to any port N comment NAME", and removed by deleting
// the same command. A rule's name is its comment.

#include <memory>
#include <string>
#include <vector>

#include "core/firewall/firewall_policy.h"

namespace marlune {

// One line of "ufw show added" ("ufw allow 7444/tcp comment 'x'"); false for
// anything that is not a rule.
bool ParseUfwRule(const std::string& line, FirewallRule* rule);

// The words of a command line as a POSIX shell splits them (quotes and
// backslashes), which is how ufw quotes what it prints.
std::vector<std::string> ShellWords(const std::string& text);

class UfwPolicy : public FirewallPolicy {
  public:
    // Null unless ufw is installed and its firewall is active.
    static std::unique_ptr<UfwPolicy> OpenIfActive();
    explicit UfwPolicy(std::string program) : program_(std::move(program)) {}

    bool Rules(std::vector<FirewallRule>* out) override;
    bool Item(std::string_view name, FirewallRule* rule) override;
    bool Remove(const FirewallRule& rule) override;
    bool Add(const FirewallRule& rule) override;

  private:
    bool Run(const std::vector<std::string>& args, std::string* output);
    std::string program_;
};

}  // namespace marlune
