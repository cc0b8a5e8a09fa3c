#include <gtest/gtest.h>

#include <algorithm>

#include "platform/displayconfig/display_config.h"
#include "tests/fakes/fake_display_config.h"
#include "platform/displayconfig/xrandr_display_config.h"
#include "tests/testing/x_server.h"

namespace marlune {
namespace {

using platform::DisplayMode;
using platform::DisplayOutputState;
using xtest::ListMonitors;
using xtest::Shell;
using Monitors = std::vector<std::string>;

TEST(SpareOutputs, NamesThatStandForVirtualMonitors) {
    struct Case {
        const char* name;
        bool spare;
    } cases[] = {{"DUMMY0", false},  {"DUMMY1", false},   {"DUMMY2", true},  {"DUMMY15", true},
                 {"dummy3", true},   {"DUMMY", false},    {"DUMMYX", false}, {"DUMMY1234", false},
                 {"VIRTUAL1", true}, {"VIRTUAL-2", true}, {"HDMI-1", false}, {"eDP-1", false}};
    for (const auto& c : cases)
        EXPECT_EQ(platform::IsSpareOutputName(c.name), c.spare) << c.name;
}

TEST(ExtendTopology, MirrorsMoveRightOfTheDesktopAndRealMonitorsStay) {
    platform::FakeDisplayConfig fake;
    const DisplayMode big{1920, 1080, 60, 32, 0, 0}, small{1280, 720, 60, 32, 0, 0};
    fake.AddOutput("DUMMY0", {big}, &big, 0, 0);
    fake.AddOutput("DUMMY1", {small}, &small, 1920, 0);
    // A spare output listed before the monitor it mirrors still moves.
    fake.AddOutput("VIRTUAL1", {small}, &small, 0, 0);
    fake.AddOutput("VIRTUAL2", {small}, &small, 0, 0);
    EXPECT_TRUE(platform::ExtendTopology(fake));
    EXPECT_EQ(fake.State("DUMMY0").x, 0);
    EXPECT_EQ(fake.State("DUMMY1").x, 1920);
    EXPECT_EQ(fake.State("VIRTUAL1").x, 3200);
    EXPECT_EQ(fake.State("VIRTUAL2").x, 4480);
    EXPECT_EQ(fake.moveCalls, 2);
    // Nothing mirrored: nothing moves.
    EXPECT_TRUE(platform::ExtendTopology(fake));
    EXPECT_EQ(fake.moveCalls, 2);
}

class XrandrConfig : public ::testing::Test {
  protected:
    void SetUp() override {
        MARLUNE_REQUIRE_X();
        config_ = platform::XrandrDisplayConfig::Open();
        ASSERT_TRUE(config_);
    }
    DisplayOutputState Output(const std::string& name) {
        std::vector<DisplayOutputState> all;
        EXPECT_TRUE(config_->Outputs(&all));
        for (const auto& o : all) {
            if (o.name == name)
                return o;
        }
        ADD_FAILURE() << "no output " << name;
        return {};
    }
    xtest::XLayoutGuard layout_;
    std::shared_ptr<platform::XrandrDisplayConfig> config_;
};

TEST_F(XrandrConfig, OutputsOfTheTestServer) {
    std::vector<DisplayOutputState> all;
    ASSERT_TRUE(config_->Outputs(&all));
    ASSERT_EQ(all.size(), 16u);
    EXPECT_EQ(all[0].name, "DUMMY0");
    EXPECT_TRUE(all[0].attached);
    EXPECT_FALSE(all[0].spare);
    EXPECT_EQ(all[0].mode.width, 1920u);
    EXPECT_EQ(all[0].mode.height, 1080u);
    EXPECT_EQ(all[0].mode.refreshHz, 60u);
    EXPECT_EQ(all[0].mode.bitsPerPixel, 32u);
    // The dummy driver's outputs have no EDID: the name identifies them.
    EXPECT_EQ(all[0].monitorId, "DUMMY0");
    EXPECT_EQ(all[1].x, 1920);
    for (size_t i = 2; i < all.size(); ++i) {
        EXPECT_TRUE(all[i].spare) << all[i].name;
        EXPECT_FALSE(all[i].attached) << all[i].name;
    }
    std::vector<DisplayMode> modes;
    ASSERT_TRUE(config_->Modes("DUMMY0", &modes));
    EXPECT_NE(std::find(modes.begin(), modes.end(), all[0].mode), modes.end());
    EXPECT_FALSE(config_->Modes("NOSUCH", &modes));
}

TEST_F(XrandrConfig, ModeChangeCarriesTheNeighbourAlong) {
    DisplayOutputState dummy0 = Output("DUMMY0");
    DisplayMode small = dummy0.mode;
    small.width = 1280;
    small.height = 720;
    std::vector<DisplayMode> modes;
    ASSERT_TRUE(config_->Modes("DUMMY0", &modes));
    auto it = std::find_if(modes.begin(), modes.end(),
                           [](const DisplayMode& m) { return m.width == 1280 && m.height == 720; });
    ASSERT_NE(it, modes.end());
    small.refreshHz = it->refreshHz;
    ASSERT_TRUE(config_->SetMode("DUMMY0", small));
    EXPECT_EQ(ListMonitors(), (Monitors{"DUMMY0 1280x720+0+0", "DUMMY1 1280x1024+1280+0"}));
    ASSERT_TRUE(config_->SetMode("DUMMY0", dummy0.mode));
    EXPECT_EQ(ListMonitors(), (Monitors{"DUMMY0 1920x1080+0+0", "DUMMY1 1280x1024+1920+0"}));
    // A mode the output does not offer, or one of another orientation.
    DisplayMode odd = dummy0.mode;
    odd.width = 1001;
    EXPECT_FALSE(config_->SetMode("DUMMY0", odd));
    DisplayMode turned = dummy0.mode;
    turned.orientation = 1;
    EXPECT_FALSE(config_->SetMode("DUMMY0", turned));
    EXPECT_FALSE(config_->SetMode("DUMMY2", dummy0.mode));
}

TEST_F(XrandrConfig, SpareOutputTakesAnAddedModeAndLeavesAgain) {
    EXPECT_FALSE(config_->AddMode("DUMMY1", 1000, 700));
    ASSERT_TRUE(config_->AddMode("DUMMY2", 1000, 700));
    // Asking again keeps the one mode.
    ASSERT_TRUE(config_->AddMode("DUMMY2", 1000, 700));
    std::vector<DisplayMode> modes;
    ASSERT_TRUE(config_->Modes("DUMMY2", &modes));
    EXPECT_EQ(std::count_if(modes.begin(), modes.end(),
                            [](const DisplayMode& m) {
                                return m.width == 1000 && m.height == 700 && m.refreshHz == 60;
                            }),
              1);
    ASSERT_TRUE(config_->Attach("DUMMY2", 3200, 0, 1000, 700));
    EXPECT_EQ(ListMonitors(), (Monitors{"DUMMY0 1920x1080+0+0", "DUMMY1 1280x1024+1920+0",
                                        "DUMMY2 1000x700+3200+0"}));
    EXPECT_EQ(Output("DUMMY2").mode.refreshHz, 60u);
    // Mirrored onto the first monitor, then spread out again.
    ASSERT_TRUE(config_->Move("DUMMY2", 0, 0));
    ASSERT_TRUE(platform::ExtendTopology(*config_));
    EXPECT_EQ(ListMonitors(), (Monitors{"DUMMY0 1920x1080+0+0", "DUMMY1 1280x1024+1920+0",
                                        "DUMMY2 1000x700+3200+0"}));
    ASSERT_TRUE(config_->Detach({"DUMMY2"}));
    EXPECT_EQ(ListMonitors(), (Monitors{"DUMMY0 1920x1080+0+0", "DUMMY1 1280x1024+1920+0"}));
    EXPECT_EQ(xtest::Shell("xrandr | grep -q 'current 3200 x 1080'"), 0);
    EXPECT_FALSE(config_->Attach("DUMMY3", 0, 1080, 999, 555));
    EXPECT_FALSE(config_->Detach({"NOSUCH"}));
}

}  // namespace
}  // namespace marlune
