#include "apps/ui/popup_menu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "apps/ui/render_kit.h"
#include "tests/testing/result_assertions.h"

namespace marlune {
namespace {

using platform::Rect;

const std::vector<PopupMenuItem> kItems = {
    {11, "Mostra codice", false, false},
    {12, "Installa come servizio", true, false},
    {0, "", false, false},
    {13, "Esci", false, true},
    {14, "Chiudi", false, false},
};

Rect Screen(int, int) {
    return Rect{0, 0, 1280, 720};
}

class PopupMenuLayoutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Kit().dpi = 96;
        Kit().textScale = 100;
        InitRenderKit("en");
    }
    void TearDown() override { ReleaseRenderKit(); }
};

TEST_F(PopupMenuLayoutTest, RowsSizeAndPlacement) {
    const PopupMenuLayout layout = LayoutPopupMenu(kItems, 100, 50, false, Screen);
    EXPECT_EQ(layout.rowTop, (std::vector<int>{5, 33, 61, 70, 98}));
    EXPECT_EQ(layout.rowHeight, (std::vector<int>{28, 28, 9, 28, 28}));
    EXPECT_EQ(layout.window.height, 5 + 4 * 28 + 9 + 5);
    const std::vector<PopupMenuItem> shortLabels = {{1, "OK", false, false}};
    EXPECT_EQ(LayoutPopupMenu(shortLabels, 0, 0, false, Screen).window.width, Scale(164))
        << "short labels keep the least width";
    EXPECT_EQ(layout.window.x, 100);
    EXPECT_EQ(layout.window.y, 50);
    // Right-aligned: the right edge at the anchor.
    EXPECT_EQ(LayoutPopupMenu(kItems, 400, 50, true, Screen).window.right(), 400);
    // Kept 4 pixels inside the work area.
    EXPECT_EQ(LayoutPopupMenu(kItems, 1270, 50, false, Screen).window.right(), 1276);
    EXPECT_EQ(LayoutPopupMenu(kItems, 40, 50, true, Screen).window.x, 4);
    // Near the bottom it opens above the anchor, never above top + 4.
    const PopupMenuLayout above = LayoutPopupMenu(kItems, 100, 700, false, Screen);
    EXPECT_EQ(above.window.y, 700 - above.window.height - 28);
    EXPECT_EQ(LayoutPopupMenu(kItems, 100, 120, false,
                              [](int, int) {
                                  return Rect{0, 0, 800, 200};
                              })
                  .window.y,
              4);
    // A long label widens the menu; at 192 dpi everything doubles.
    std::vector<PopupMenuItem> wide = {{1, std::string(60, 'W'), false, false}};
    EXPECT_GT(LayoutPopupMenu(wide, 0, 0, false, Screen).window.width, Scale(164));
    Kit().dpi = 192;
    InitRenderKit("en");
    const PopupMenuLayout doubled = LayoutPopupMenu(kItems, 100, 50, false, Screen);
    EXPECT_EQ(LayoutPopupMenu(shortLabels, 0, 0, false, Screen).window.width, 328);
    EXPECT_EQ(doubled.rowHeight[0], 56);
}

TEST_F(PopupMenuLayoutTest, HitTestSkipsSeparatorsAndDisabledRows) {
    const PopupMenuLayout layout = LayoutPopupMenu(kItems, 0, 0, false, Screen);
    struct Case {
        int y, row;
    } cases[] = {{0, -1},  {4, -1},  {5, 0},  {32, 0},  {33, 1},
                 {65, -1}, {80, -1}, {98, 4}, {126, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(PopupMenuHitTest(kItems, layout, c.y), c.row) << c.y;
    }
}

TEST(PopupMenuStep, NavigationTable) {
    const std::vector<PopupMenuItem> none = {{0, "", false, false}, {5, "x", false, true}};
    std::vector<PopupMenuItem> mixed = kItems;
    struct Case {
        const std::vector<PopupMenuItem>* items;
        int hovered;
        bool down;
        int expected;
    } cases[] = {
        {&mixed, -1, true, 0},  // Down from nothing: the first enabled row
        {&mixed, 0, true, 1},
        {&mixed, 1, true, 4},  // over the separator and the disabled row
        {&mixed, 4, true, 0},  // wraps
        {&mixed, 0, false, 4},
        {&mixed, 4, false, 1},
        // Up from nothing starts at n - 2: the last row is skipped.
        {&mixed, -1, false, 1},
        {&none, -1, true, -1},
        {&none, -1, false, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PopupMenuStep(*c.items, c.hovered, c.down), c.expected)
            << c.hovered << (c.down ? " down" : " up");
    }
}

// The menu on the test X server, driven by xdotool from a second thread.
class PopupMenuX11Test : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) {
            GTEST_SKIP() << "no X display (scripts/test starts one)";
        }
        auto opened = platform::WindowSystem::Open();
        ASSERT_TRUE(testing_support::Succeeded(opened));
        system_ = std::move(opened).value();
        Kit().dpi = 96;
        Kit().textScale = 100;
        ApplyTheme();
        InitRenderKit("en");
    }
    void TearDown() override { ReleaseRenderKit(); }

    // Runs the menu at the anchor while `drive` acts on it once it is open.
    int Run(int x, int y, const std::function<void(const Rect&)>& drive) {
        const PopupMenuLayout layout = LayoutPopupMenu(
            kItems, x, y, false, [this](int px, int py) { return system_->WorkAreaNear(px, py); });
        std::thread driver([&] {
            for (int i = 0; i < 200 && !platform::FindWindowByClass(kPopupMenuClass); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            drive(layout.window);
        });
        const int result = RunPopupMenu(0, x, y, kItems, false);
        driver.join();
        return result;
    }

    static void Xdotool(const std::string& args) {
        ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
    }
    static std::string At(const Rect& menu, int row) {
        const int tops[] = {5, 33, 61, 70, 98};
        const int heights[] = {28, 28, 9, 28, 28};
        return std::to_string(menu.x + 40) + " " +
               std::to_string(menu.y + tops[row] + heights[row] / 2);
    }

    std::unique_ptr<platform::WindowSystem> system_;
};

TEST_F(PopupMenuX11Test, KeysChooseTheSecondCommand) {
    EXPECT_EQ(Run(200, 150,
                  [](const Rect&) {
                      // A picture of the open menu, hovered row and all, for a person
                      // to look at when MARLUNE_SCREENSHOT_DIR names a folder.
                      Xdotool("key Down");
                      if (const char* keep = std::getenv("MARLUNE_SCREENSHOT_DIR")) {
                          std::this_thread::sleep_for(std::chrono::milliseconds(100));
                          std::system(("import -window \"$(xdotool search --classname "
                                       "'^Marlune.PopupMenu$' | head -1)\" '" +
                                       std::string(keep) + "/popup-menu.png'")
                                          .c_str());
                      }
                      Xdotool("key Down Return");
                  }),
              12);
}

TEST_F(PopupMenuX11Test, EscapeAndAClickOutsideDismiss) {
    EXPECT_EQ(Run(200, 150, [](const Rect&) { Xdotool("key Escape"); }), 0);
    EXPECT_EQ(Run(200, 150,
                  [](const Rect& menu) {
                      Xdotool("mousemove " + std::to_string(menu.right() + 50) + " " +
                              std::to_string(menu.bottom() + 50) + " click 1");
                  }),
              0);
    EXPECT_EQ(platform::FindWindowByClass(kPopupMenuClass), 0u);
}

TEST_F(PopupMenuX11Test, ClicksOnASeparatorOrDisabledRowKeepItOpen) {
    bool stillOpen = false;
    const int chosen = Run(200, 150, [&](const Rect& menu) {
        Xdotool("mousemove " + At(menu, 2) + " click 1");
        Xdotool("mousemove " + At(menu, 3) + " click 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stillOpen = platform::FindWindowByClass(kPopupMenuClass) != 0;
        Xdotool("mousemove " + At(menu, 4) + " click 1");
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(chosen, 14);
}

TEST_F(PopupMenuX11Test, TheOwnersTimersRunWhileTheMenuIsOpen) {
    platform::WindowStyle style;
    style.className = "Marlune.TestMenuOwner";
    style.visible = false;
    int ticks = 0;
    const platform::WindowId owner =
        system_->CreateWindow(style, [&](platform::WindowId, uint32_t m, uintptr_t, intptr_t) {
            ticks += m == platform::kWmTimer;
            return intptr_t{0};
        });
    ASSERT_NE(owner, 0u);
    ASSERT_TRUE(system_->SetTimer(owner, 1, 25));
    EXPECT_EQ(Run(200, 150,
                  [](const Rect&) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(600));
                      Xdotool("key Escape");
                  }),
              0);
    // Every 25 ms for 0.6 s; a loaded machine may lose some, none stops them.
    EXPECT_GE(ticks, 4);
    system_->DestroyWindow(owner);
}

}  // namespace
}  // namespace marlune
