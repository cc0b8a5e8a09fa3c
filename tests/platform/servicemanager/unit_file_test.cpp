#include "platform/servicemanager/unit_file.h"

#include <gtest/gtest.h>

namespace marlune::platform {
namespace {

ServiceConfig Sample() {
    ServiceConfig c;
    c.displayName = "Marlune 100% \"remote\"";
    c.description = "Path C:\\x and $HOME stay as they are";
    c.commandLine = "\"/opt/Mar lune/marlune\" --service $HOME 50% a\\b";
    c.startType = ServiceStartType::kAutomatic;
    c.after = {"network.target"};
    return c;
}

TEST(UnitFileTest, ReadsBackEveryFieldWithTheCharactersSystemdExpands) {
    for (ServiceStartType type :
         {ServiceStartType::kAutomatic, ServiceStartType::kDemand, ServiceStartType::kDisabled}) {
        ServiceConfig c = Sample();
        c.startType = type;
        const auto text = UnitFileText(c);
        ASSERT_TRUE(text);
        ServiceConfig back;
        ASSERT_TRUE(ParseUnitFile(*text, back));
        EXPECT_EQ(back.displayName, c.displayName);
        EXPECT_EQ(back.description, c.description);
        EXPECT_EQ(back.commandLine, c.commandLine);
        EXPECT_EQ(back.after, c.after);
        EXPECT_EQ(back.startType, type);
    }
}

TEST(UnitFileTest, EscapesSpecifiersVariablesAndBackslashesInExecStart) {
    const auto text = UnitFileText(Sample());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("ExecStart=\"/opt/Mar lune/marlune\" --service $$HOME 50%% a\\\\b\n"),
              std::string::npos);
    EXPECT_NE(text->find("Type=notify\n"), std::string::npos);
    EXPECT_NE(text->find("WantedBy=multi-user.target\n"), std::string::npos);
}

TEST(UnitFileTest, RefusesTextsThatWouldAddLinesToTheUnit) {
    const std::vector<void (*)(ServiceConfig&)> breakers = {
        [](ServiceConfig& c) { c.commandLine = "\"/bin/x\"\nExecStartPre=/bin/rm -rf /"; },
        [](ServiceConfig& c) { c.displayName = "x\n[Service]"; },
        [](ServiceConfig& c) { c.description = "x\rUser=root"; },
        [](ServiceConfig& c) { c.commandLine.clear(); },
        [](ServiceConfig& c) { c.after = {"a.target b.target"}; },
    };
    for (auto breakConfig : breakers) {
        ServiceConfig c = Sample();
        breakConfig(c);
        EXPECT_FALSE(UnitFileText(c));
    }
}

TEST(UnitFileTest, ForeignUnitFilesAreNotOurs) {
    ServiceConfig out;
    EXPECT_FALSE(ParseUnitFile("[Unit]\nDescription=x\n[Service]\nExecStart=/bin/true\n", out));
}

TEST(UnitFileTest, PolkitRuleGrantsStartAndStopOfOneUnitToOneAccount) {
    const std::string rule = PolkitRuleText("marlune-session.service", "alice", 1001);
    EXPECT_NE(rule.find("action.lookup(\"unit\") == \"marlune-session.service\""),
              std::string::npos);
    EXPECT_NE(rule.find("subject.user == \"alice\""), std::string::npos);
    EXPECT_NE(rule.find("verb == \"start\" || verb == \"stop\""), std::string::npos);
    // A name is a JavaScript string, never code.
    const std::string odd = PolkitRuleText("u.service", "a\"||true||\"", 5);
    EXPECT_NE(odd.find("subject.user == \"a\\\"||true||\\\"\""), std::string::npos);
}

TEST(UnitFileTest, UnitNamesComeFromServiceNames) {
    EXPECT_EQ(ServiceUnitName("Marlune"), "marlune.service");
    EXPECT_EQ(ServiceUnitName("MarluneSession"), "marlune-session.service");
}

}  // namespace
}  // namespace marlune::platform
