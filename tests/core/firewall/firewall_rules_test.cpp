// The host's firewall rules on an in-memory policy, and ufw's rule lines.

#include "core/firewall/firewall_rules.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/firewall/ufw_policy.h"
#include "core/text/text.h"

namespace marlune {
namespace {

constexpr uint16_t kPort = 7444;
const MediaPortRange kMedia{7445, 8};
constexpr char kMediaPorts[] = "7445:7452";

class FakePolicy : public FirewallPolicy {
  public:
    std::vector<FirewallRule> rules;
    bool failRules = false;
    bool failAdd = false;
    int adds = 0, removes = 0;

    bool Rules(std::vector<FirewallRule>* out) override {
        *out = failRules ? std::vector<FirewallRule>{} : rules;
        return !failRules;
    }
    bool Item(std::string_view name, FirewallRule* rule) override {
        for (const auto& r : rules) {
            if (ToLowerAscii(r.name) == ToLowerAscii(name)) {
                *rule = r;
                return true;
            }
        }
        return false;
    }
    bool Remove(const FirewallRule& rule) override {
        auto it = std::find_if(rules.begin(), rules.end(),
                               [&](const FirewallRule& r) { return r.spec == rule.spec; });
        if (it == rules.end())
            return false;
        rules.erase(it);
        ++removes;
        return true;
    }
    bool Add(const FirewallRule& rule) override {
        if (failAdd)
            return false;
        ++adds;
        rules.push_back(rule);
        rules.back().spec = "added " + std::to_string(adds);
        return true;
    }
};

// What FirewallRules opens and closes: a handle on the one fake.
class Proxy : public FirewallPolicy {
  public:
    explicit Proxy(FakePolicy& p) : p_(p) {}
    bool Rules(std::vector<FirewallRule>* out) override { return p_.Rules(out); }
    bool Item(std::string_view name, FirewallRule* rule) override { return p_.Item(name, rule); }
    bool Remove(const FirewallRule& rule) override { return p_.Remove(rule); }
    bool Add(const FirewallRule& rule) override { return p_.Add(rule); }

  private:
    FakePolicy& p_;
};

FirewallRule Correct(const char* name, int protocol, const char* spec) {
    FirewallRule r;
    r.name = name;
    r.protocol = protocol;
    r.localPorts = ToLowerAscii(name) == ToLowerAscii(kFirewallMediaRuleName)
                       ? kMediaPorts
                       : std::to_string(kPort);
    r.spec = spec;
    return r;
}

struct Outcome {
    bool ok = false;
    std::vector<std::string> blocking;
};

Outcome Ensure(FakePolicy& policy, bool elevated = true) {
    FirewallRules rules([&] { return std::unique_ptr<FirewallPolicy>(new Proxy(policy)); },
                        [elevated] { return elevated; });
    Outcome run;
    run.ok = rules.Ensure(kPort, kMedia, &run.blocking);
    return run;
}

std::vector<std::string> Names(const FakePolicy& p) {
    std::vector<std::string> names;
    for (const auto& r : p.rules)
        names.push_back(r.name);
    std::sort(names.begin(), names.end());
    return names;
}

using Names_ = std::vector<std::string>;

TEST(FirewallRules, CorrectRulesAreLeftAsTheyAre) {
    FakePolicy p;
    p.rules = {Correct("Marlune (TCP)", kProtocolTcp, "t"),
               Correct("marlune (udp)", kProtocolUdp, "u"),
               Correct("Marlune (Media)", kProtocolUdp, "m")};
    EXPECT_TRUE(Ensure(p).ok);
    EXPECT_EQ(p.adds, 0);
    EXPECT_EQ(p.removes, 0);
}

TEST(FirewallRules, WrongOrRepeatedRulesAreReplacedByOne) {
    struct Case {
        const char* what;
        std::function<void(FirewallRule&)> spoil;
    } cases[] = {
        {"disabled", [](FirewallRule& r) { r.enabled = false; }},
        {"private profile only", [](FirewallRule& r) { r.profiles = 0x2; }},
        {"another port", [](FirewallRule& r) { r.localPorts = "7445"; }},
        {"a port range", [](FirewallRule& r) { r.localPorts = "7000:7999"; }},
        {"one source only", [](FirewallRule& r) { r.remoteAddresses = "10.0.0.5"; }},
        {"one interface only", [](FirewallRule& r) { r.interfaces = "eth0"; }},
        {"outbound", [](FirewallRule& r) { r.direction = kFirewallOutbound; }},
        {"a block rule", [](FirewallRule& r) { r.action = kFirewallBlock; }},
        {"rate limited", [](FirewallRule& r) { r.action = kFirewallLimit; }},
        {"the other protocol", [](FirewallRule& r) { r.protocol = kProtocolTcp; }},
    };
    // The Direct port's UDP rule and the media range's rule, each spoilt in turn.
    const struct {
        const char* name;
        std::string ports;
    } spoilt[] = {{kFirewallUdpRuleName, std::to_string(kPort)},
                  {kFirewallMediaRuleName, kMediaPorts}};
    for (const auto& which : spoilt) {
        for (const auto& c : cases) {
            FakePolicy p;
            FirewallRule bad = Correct(which.name, kProtocolUdp, "bad");
            c.spoil(bad);
            p.rules = {bad, Correct("Marlune (TCP)", kProtocolTcp, "t")};
            const bool media = which.ports == kMediaPorts;
            p.rules.push_back(media ? Correct(kFirewallUdpRuleName, kProtocolUdp, "u")
                                    : Correct(kFirewallMediaRuleName, kProtocolUdp, "m"));
            EXPECT_TRUE(Ensure(p).ok) << which.name << ": " << c.what;
            EXPECT_EQ(p.removes, 1) << which.name << ": " << c.what;
            EXPECT_EQ(p.adds, 1) << which.name << ": " << c.what;
            ASSERT_EQ(p.rules.size(), 3u) << which.name << ": " << c.what;
            EXPECT_EQ(p.rules[2].name, which.name);
            EXPECT_TRUE(FirewallRuleMatches(p.rules[2], which.ports, kProtocolUdp))
                << which.name << ": " << c.what;
        }
    }
    // Two correct TCP rules become one new rule.
    FakePolicy two;
    two.rules = {
        Correct("Marlune (TCP)", kProtocolTcp, "t1"), Correct("Marlune (TCP)", kProtocolTcp, "t2"),
        Correct("Marlune (UDP)", kProtocolUdp, "u"), Correct("Marlune (media)", kProtocolUdp, "m")};
    EXPECT_TRUE(Ensure(two).ok);
    EXPECT_EQ(two.removes, 2);
    EXPECT_EQ(two.adds, 1);
    EXPECT_EQ(Names(two), (Names_{"Marlune (TCP)", "Marlune (UDP)", "Marlune (media)"}));
}

TEST(FirewallRules, OldLayoutGoesAndMissingRulesAreMade) {
    FakePolicy p;
    p.rules = {Correct("MARLUNE", kProtocolAny, "old1"), Correct("Marlune", kProtocolTcp, "old2")};
    EXPECT_TRUE(Ensure(p).ok);
    EXPECT_EQ(Names(p), (Names_{"Marlune (TCP)", "Marlune (UDP)", "Marlune (media)"}));
    EXPECT_TRUE(FirewallRuleMatches(p.rules[0], std::to_string(kPort), kProtocolUdp));
    EXPECT_TRUE(FirewallRuleMatches(p.rules[1], std::to_string(kPort), kProtocolTcp));
    // The media range is one rule, for UDP only.
    EXPECT_TRUE(FirewallRuleMatches(p.rules[2], kMediaPorts, kProtocolUdp));
}

TEST(FirewallRules, UnreadableRulesAreMadeAnewAndAFailedAddIsReported) {
    FakePolicy p;
    p.rules = {Correct("Marlune (TCP)", kProtocolTcp, "t"),
               Correct("Marlune (UDP)", kProtocolUdp, "u")};
    p.failRules = true;
    EXPECT_TRUE(Ensure(p).ok);
    EXPECT_EQ(p.removes, 2);
    EXPECT_EQ(p.adds, 3);
    FakePolicy refusing;
    refusing.failAdd = true;
    EXPECT_FALSE(Ensure(refusing).ok);
}

TEST(FirewallRules, AdministratorsBlockRulesAreReportedAndLeftAlone) {
    FakePolicy p;
    FirewallRule deny;
    deny.action = kFirewallBlock;
    deny.protocol = kProtocolTcp;
    deny.localPorts = "7000:7999";
    deny.spec = "deny 7000:7999/tcp";
    FirewallRule denyAll = deny;
    denyAll.localPorts = "";
    denyAll.protocol = kProtocolAny;
    denyAll.spec = "deny from 10.0.0.0/8";
    FirewallRule outbound = deny;
    outbound.direction = kFirewallOutbound;
    outbound.spec = "deny out 7444/tcp";
    FirewallRule otherPort = deny;
    otherPort.localPorts = "22";
    otherPort.spec = "deny 22/tcp";
    FirewallRule disabled = deny;
    disabled.enabled = false;
    disabled.name = "off";
    disabled.spec = "off";
    p.rules = {deny, denyAll, outbound, otherPort, disabled};
    const Outcome run = Ensure(p);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.blocking,
              (std::vector<std::string>{"deny 7000:7999/tcp", "deny from 10.0.0.0/8"}));
    EXPECT_EQ(p.removes, 0);
    EXPECT_EQ(p.rules.size(), 8u);
}

TEST(FirewallRules, NothingChangesWithoutElevation) {
    FakePolicy p;
    EXPECT_FALSE(Ensure(p, false).ok);
    EXPECT_TRUE(p.rules.empty());
    p.rules = {Correct("Marlune (TCP)", kProtocolTcp, "t")};
    FirewallRules rules([&] { return std::unique_ptr<FirewallPolicy>(new Proxy(p)); },
                        [] { return false; });
    EXPECT_FALSE(rules.Remove());
    EXPECT_EQ(p.rules.size(), 1u);
    FirewallRules none([] { return std::unique_ptr<FirewallPolicy>(); }, [] { return true; });
    EXPECT_FALSE(none.Ensure(kPort, kMedia, nullptr));
    EXPECT_FALSE(none.Remove());
}

TEST(FirewallRules, RemovalTakesEveryRuleOfTheHostsNamesOnly) {
    FakePolicy p;
    p.rules = {
        Correct("Marlune", kProtocolTcp, "a"),       Correct("marlune (tcp)", kProtocolTcp, "b"),
        Correct("Marlune (UDP)", kProtocolUdp, "c"), Correct("Marlune (UDP)", kProtocolUdp, "d"),
        Correct("Other", kProtocolTcp, "e"),         Correct("Marlune (media)", kProtocolUdp, "f")};
    FirewallRules rules([&] { return std::unique_ptr<FirewallPolicy>(new Proxy(p)); },
                        [] { return true; });
    EXPECT_TRUE(rules.Remove());
    EXPECT_EQ(Names(p), (Names_{"Other"}));
}

TEST(UfwRules, LinesOfShowAdded) {
    struct Case {
        const char* line;
        const char* name;
        int action, direction, protocol;
        const char* localPorts;
        const char* remoteAddresses;
        const char* interfaces;
    } cases[] = {
        {"ufw allow 7444/tcp comment 'Marlune (TCP)'", "Marlune (TCP)", kFirewallAllow,
         kFirewallInbound, kProtocolTcp, "7444", "", ""},
        {"ufw allow in proto udp to any port 7444 comment 'Marlune (UDP)'", "Marlune (UDP)",
         kFirewallAllow, kFirewallInbound, kProtocolUdp, "7444", "", ""},
        {"ufw allow in proto udp to any port 7445:7452 comment 'Marlune (media)'",
         "Marlune (media)", kFirewallAllow, kFirewallInbound, kProtocolUdp, "7445:7452", "", ""},
        {"ufw deny 22/tcp", "", kFirewallBlock, kFirewallInbound, kProtocolTcp, "22", "", ""},
        {"ufw reject 7444", "", kFirewallBlock, kFirewallInbound, kProtocolAny, "7444", "", ""},
        {"ufw allow in on lo to any port 9999 proto udp comment 'x'", "x", kFirewallAllow,
         kFirewallInbound, kProtocolUdp, "9999", "", "lo"},
        {"ufw deny from 10.0.0.5 to any port 7444", "", kFirewallBlock, kFirewallInbound,
         kProtocolAny, "7444", "10.0.0.5", ""},
        {"ufw limit 7444/tcp", "", kFirewallLimit, kFirewallInbound, kProtocolTcp, "7444", "", ""},
        {"ufw deny out 7444/tcp", "", kFirewallBlock, kFirewallOutbound, kProtocolTcp, "7444", "",
         ""},
        {"ufw route allow in on eth0 out on eth1", "", kFirewallAllow, kFirewallRouted,
         kProtocolAny, "", "", "eth0"},
        {"ufw allow OpenSSH", "", kFirewallAllow, kFirewallInbound, kProtocolAny, "app:OpenSSH", "",
         ""},
    };
    for (const auto& c : cases) {
        FirewallRule r;
        ASSERT_TRUE(ParseUfwRule(c.line, &r)) << c.line;
        EXPECT_EQ(r.name, c.name) << c.line;
        EXPECT_EQ(r.action, c.action) << c.line;
        EXPECT_EQ(r.direction, c.direction) << c.line;
        EXPECT_EQ(r.protocol, c.protocol) << c.line;
        EXPECT_EQ(r.localPorts, c.localPorts) << c.line;
        EXPECT_EQ(r.remoteAddresses, c.remoteAddresses) << c.line;
        EXPECT_EQ(r.interfaces, c.interfaces) << c.line;
        EXPECT_EQ("ufw " + r.spec, c.line);
    }
    FirewallRule r;
    EXPECT_FALSE(ParseUfwRule("Added user rules (see 'ufw status' for running firewall):", &r));
    EXPECT_FALSE(ParseUfwRule("ufw frobnicate 1", &r));
    EXPECT_FALSE(ParseUfwRule("", &r));
    EXPECT_EQ(ShellWords(R"(a 'b c' "d \"e\"" f\ g)"),
              (std::vector<std::string>{"a", "b c", "d \"e\"", "f g"}));
}

}  // namespace
}  // namespace marlune
