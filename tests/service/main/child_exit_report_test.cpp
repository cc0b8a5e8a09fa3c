#include "service/main/child_exit_report.h"

#include <gtest/gtest.h>

#include "platform/folders/known_folders.h"
#include "service/diag/service_diag.h"
#include "service/main/service_hooks.h"
#include "tests/testing/temp_dir.h"

namespace marlune {
namespace {

TEST(ChildExitReportTest, EventTypeTextAndDiagnosticsFollowTheExit) {
    testing_support::TempDir dir;
    platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, dir.path());
    std::vector<ChildExitEvent> events;
    CurrentServiceHooks().eventLog = [&](const ChildExitEvent& e) { events.push_back(e); };
    struct Row {
        bool codeKnown;
        uint32_t code;
        bool warning;
        const char* text;
    } rows[] = {
        {true, 0, true,
         "Marlune host child (pid=42, session=3) exited unexpectedly with code 0x00000000 (0)"},
        {true, 1, false,
         "Marlune host child (pid=42, session=3) exited unexpectedly with code 0x00000001 (1)"},
        {true, 139, false,
         "Marlune host child (pid=42, session=3) exited unexpectedly with code 0x0000008B (139)"},
        {false, 0, false,
         "Marlune host child (pid=42, session=3) exited unexpectedly (GetExitCodeProcess failed: "
         "10)"},
    };
    for (const Row& row : rows) {
        events.clear();
        ReportChildExit(42, 3, row.codeKnown, row.code, 10);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].eventId, 1001u);
        EXPECT_EQ(events[0].warning, row.warning) << row.text;
        EXPECT_EQ(events[0].text, row.text);
        const ServiceDiag diag = ReadServiceDiag();
        EXPECT_EQ(diag.hasExitCode, row.codeKnown);
        if (row.codeKnown) {
            EXPECT_EQ(diag.exitCode, row.code);
        }
        ASSERT_EQ(diag.exitAt.size(), 20u) << diag.exitAt;
        EXPECT_EQ(diag.exitAt[10], 'T');
        EXPECT_EQ(diag.exitAt.back(), 'Z');
    }
    ResetServiceHooks();
    platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, "");
}

}  // namespace
}  // namespace marlune
