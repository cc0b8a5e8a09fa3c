#include "apps/panel/vdd_dialog_model.h"

#include <gtest/gtest.h>

#include "core/system/ui_text.h"

namespace marlune {
namespace {

TEST(VddDialogModel, StageNamesAndTheirStatusLines) {
    struct Case {
        const char* name;
        int stage;
        int text;
    } cases[] = {
        {"downloading", kVddStageDownloading, kTextVddDownloading},
        {"verifying", kVddStageVerifying, kTextVddVerifying},
        {"installing", kVddStageInstalling, kTextVddInstalling},
        // Whatever else the installer reports is its last stage.
        {"extracting", kVddStageInstalling, kTextVddInstalling},
        {"", kVddStageInstalling, kTextVddInstalling},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VddStageOfName(c.name), c.stage) << c.name;
        EXPECT_EQ(VddStatusTextOfStage(static_cast<uintptr_t>(c.stage)), c.text) << c.name;
    }
    EXPECT_EQ(LocalizedText("en", kTextVddVerifying), "Verifying SHA-256 and signature…");
    EXPECT_EQ(VddStatusTextOfStage(3), kVddNoStatus);
}

TEST(VddDialogModel, AnInstallationAndItsOutcomes) {
    struct Case {
        const char* what;
        bool ok, cancelled;
        VddOutcome outcome;
    } cases[] = {
        {"success", true, false, VddOutcome::kClose},
        {"failure", false, false, VddOutcome::kRestoreAndWarn},
        {"elevation refused", false, true, VddOutcome::kRestore},
    };
    for (const Case& c : cases) {
        VddDialogModel m;
        EXPECT_TRUE(m.CanClose()) << c.what;
        EXPECT_FALSE(m.ShowStage(kVddStageVerifying)) << c.what << ": idle";
        ASSERT_TRUE(m.StartInstall()) << c.what;
        EXPECT_FALSE(m.StartInstall()) << c.what << ": a second click while busy";
        EXPECT_TRUE(m.busy());
        EXPECT_FALSE(m.buttonsShown());
        EXPECT_FALSE(m.CanClose()) << c.what << ": no closing while busy";
        EXPECT_EQ(m.statusText(), kTextVddDownloading);
        EXPECT_TRUE(m.ShowStage(kVddStageVerifying));
        EXPECT_FALSE(m.ShowStage(7)) << "a stage out of range changes nothing";
        EXPECT_EQ(m.statusText(), kTextVddVerifying);
        EXPECT_TRUE(m.ShowStage(kVddStageInstalling));
        EXPECT_EQ(m.Finish(c.ok, c.cancelled), c.outcome) << c.what;
        EXPECT_FALSE(m.busy());
        EXPECT_TRUE(m.CanClose());
        if (c.outcome != VddOutcome::kClose) {
            EXPECT_TRUE(m.buttonsShown()) << c.what;
            EXPECT_EQ(m.statusText(), kVddNoStatus) << c.what;
            EXPECT_TRUE(m.StartInstall()) << c.what << ": Install again";
        }
    }
}

TEST(VddDialogModel, ErrorText) {
    EXPECT_EQ(VddErrorText("en", "Driver SHA-256 verification failed."),
              "Could not set up virtual display: Driver SHA-256 verification failed.");
}

TEST(VddDialogModel, PlacesTheDialog) {
    const PanelRect work{0, 0, 1920, 1040};
    struct Case {
        const char* what;
        int dpi;
        PanelRect panel, work, dialog;
    } cases[] = {
        {"centred on the panel", 96, {700, 300, 520, 369}, work, {774, 410, 372, 148}},
        {"at 192 dpi", 192, {400, 200, 1040, 738}, work, {548, 421, 744, 296}},
        {"kept inside on the left and top", 96, {-400, -300, 520, 369}, work, {0, 0, 372, 148}},
        {"kept inside on the right and bottom",
         96,
         {1700, 900, 520, 369},
         work,
         {1548, 892, 372, 148}},
        {"a work area of another monitor",
         96,
         {2000, 100, 520, 369},
         {1920, 0, 1280, 1024},
         {2074, 210, 372, 148}},
        // Smaller than the dialog: the work area's size, at its top-left.
        {"a small work area", 96, {10, 10, 520, 369}, {40, 30, 300, 120}, {40, 30, 300, 120}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VddDialogRect(c.panel, c.work, PanelScale{c.dpi, 100}), c.dialog) << c.what;
}

TEST(VddDialogModel, PlacesTheButtons) {
    struct Case {
        int dpi, textScale, width, height;
        PanelRect install, cancel;
    } cases[] = {
        {96, 100, 372, 148, {248, 96, 104, 32}, {162, 96, 78, 32}},
        {192, 100, 744, 296, {496, 192, 208, 64}, {324, 192, 156, 64}},
        {96, 150, 558, 222, {372, 144, 156, 48}, {243, 144, 117, 48}},
    };
    for (const Case& c : cases) {
        const VddButtonRects r = VddButtonLayout(c.width, c.height, PanelScale{c.dpi, c.textScale});
        EXPECT_EQ(r.install, c.install) << c.dpi << "/" << c.textScale;
        EXPECT_EQ(r.cancel, c.cancel) << c.dpi << "/" << c.textScale;
    }
    const PanelScale s{96, 100};
    EXPECT_DOUBLE_EQ(VddStatusWidth(372, true, s), 332);
    EXPECT_DOUBLE_EQ(VddStatusWidth(372, false, s), 142);
}

}  // namespace
}  // namespace marlune
