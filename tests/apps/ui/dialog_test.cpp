#include "apps/ui/dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "apps/ui/render_kit.h"
#include "core/system/ui_text.h"
#include "tests/testing/private_x_server.h"
#include "tests/testing/result_assertions.h"
#include "tests/testing/temp_dir.h"

namespace marlune {
namespace {

DialogSpec CloseQuestion() {
    DialogSpec spec;
    spec.caption = LocalizedText("en", kTextProductName);
    spec.instruction = LocalizedText("en", kTextCloseQuestion);
    spec.content = LocalizedText("en", kTextCloseExplanation);
    spec.icon = DialogIcon::kQuestion;
    spec.buttons = {{102, LocalizedText("en", kTextMinimizeToTray)},
                    {101, LocalizedText("en", kTextExit)},
                    {kIdCancel, LocalizedText("en", kTextPasswordCancel)}};
    spec.defaultId = 102;
    spec.cancelId = kIdCancel;
    return spec;
}

TEST(DialogLayout, GrowsWithTheScaleAndKeepsButtonsInOrder) {
    Kit().textScale = 100;
    for (int dpi : {96, 192}) {
        Kit().dpi = dpi;
        InitRenderKit("en");
        const DialogLayout layout = LayoutDialog(CloseQuestion(), 4000);
        EXPECT_EQ(layout.width, Scale(420)) << dpi;
        ASSERT_EQ(layout.buttons.size(), 3u);
        EXPECT_EQ(layout.buttons[2].right(), layout.width - Scale(20));
        EXPECT_LT(layout.buttons[0].x, layout.buttons[1].x);
        EXPECT_EQ(layout.buttons[0].height, Scale(32));
        EXPECT_EQ(layout.height, layout.buttonsTop + Scale(52));
        EXPECT_GT(layout.buttonsTop, layout.contentTop + Scale(18) * 3) << "content wraps";
    }
    // A narrow screen narrows the dialog.
    EXPECT_EQ(LayoutDialog(CloseQuestion(), 500).width, 500);
    ReleaseRenderKit();
}

std::string Output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buf[256];
    while (p && fgets(buf, sizeof buf, p)) {
        out += buf;
    }
    if (p) {
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

// A message box on a display at the dpi: its picture is taken with
// ImageMagick's import (kept in MARLUNE_SCREENSHOT_DIR when set), then
// Return chooses the focused button.
class MessageBoxOnScreen : public ::testing::Test {
  protected:
    void TearDown() override { ReleaseRenderKit(); }

    void ShowAt(int dpi, const std::string& display) {
        setenv("DISPLAY", display.c_str(), 1);
        ASSERT_EQ(std::system(("echo 'Xft.dpi: " + std::to_string(dpi) + "' | xrdb -display " +
                               display + " -merge")
                                  .c_str()),
                  0);
        auto opened = platform::WindowSystem::Open();
        ASSERT_TRUE(testing_support::Succeeded(opened));
        std::unique_ptr<platform::WindowSystem> system = std::move(opened).value();
        EXPECT_EQ(system->Dpi(), dpi);
        ReleaseRenderKit();  // the kit follows this display's dpi
        const std::string env = "DISPLAY=" + display + " ";
        std::string geometry, picture = dir_ / ("message-box-" + std::to_string(dpi) + ".png");
        std::thread driver([&] {
            std::string id;
            for (int i = 0; i < 200 && id.empty(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                id = Output(env + "xdotool search --classname '^Marlune.Dialog$' 2>/dev/null");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::system((env + "import -window " + id + " '" + picture + "'").c_str());
            geometry = Output("identify -format '%w %h %k' '" + picture + "'");
            if (const char* keep = std::getenv("MARLUNE_SCREENSHOT_DIR")) {
                std::system(("cp '" + picture + "' '" + keep + "/'").c_str());
            }
            std::system((env + "xdotool key Return").c_str());
        });
        const int result = ShowMessageBox(0, LocalizedText("it", kTextRemovePasswordQuestion),
                                          LocalizedText("it", kTextAccessPassword),
                                          kMbOkCancel | kMbIconQuestion | kMbDefButton2);
        driver.join();
        EXPECT_EQ(result, kIdCancel) << "the second button has the focus";
        const DialogLayout layout = LayoutDialog(DialogSpec{}, 4000);
        int width = 0, height = 0, colours = 0;
        ASSERT_EQ(std::sscanf(geometry.c_str(), "%d %d %d", &width, &height, &colours), 3)
            << geometry;
        EXPECT_EQ(width, layout.width);
        EXPECT_EQ(width, 420 * dpi / 96);
        EXPECT_GT(height, 150 * dpi / 96);
        EXPECT_GT(colours, 50) << "text and buttons drawn";
        system.reset();
    }

    testing_support::TempDir dir_;
};

TEST_F(MessageBoxOnScreen, At96And192Dpi) {
    if (const char* why = testing_support::PrivateXServer::WhyUnavailable()) {
        GTEST_SKIP() << why;
    }
    const char* saved = std::getenv("DISPLAY");
    const std::string old = saved ? saved : "";
    for (int dpi : {96, 192}) {
        testing_support::PrivateXServer server;
        const std::string display = server.Start();
        ASSERT_FALSE(display.empty());
        ShowAt(dpi, display);
    }
    if (saved) {
        setenv("DISPLAY", old.c_str(), 1);
    }
}

}  // namespace
}  // namespace marlune
