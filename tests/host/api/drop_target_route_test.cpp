/*
 * Asks the drop-target route over HTTP what lies under a point of a display, with a fake in place
 * of the window system. The fake notes each question in asked_ and returns answer_, so a test sets
 * the answer, sends the request, and then checks both the reply and the rectangle the route worked
 * out. A real HostClipboard on a fake clipboard shows whether a folder was granted as a
 * destination. The last test calls DisplayRectFor directly.
 */
#include "host/api/drop_target_route.h"

#include <filesystem>

#include "clipboard/bridge/host_clipboard.h"
#include "core/sessionuser/session_user.h"
#include "tests/fakes/fake_clipboard.h"
#include "tests/host/api/api_fixture.h"
#include "tests/testing/temp_dir.h"

namespace marlune::test {
namespace {

// The drop target of a fake window system, with the host's clipboard to
// see which folders were granted.
class DropTargetRouteTest : public ApiFixture {
  protected:
    void SetUp() override {
        ApiFixture::SetUp();
        SetProcessIdentityForTesting(ProcessIdentity::kUser);
        state_.clipboard =
            std::make_shared<HostClipboard>(std::make_shared<platform::FakeClipboard>());
        state_.dropTargetAt = [this](double x, double y, const DisplayRect& rect) {
            std::lock_guard<std::mutex> lock(mutex_);
            asked_.push_back({x, y, rect});
            return answer_;
        };
    }
    void TearDown() override {
        // The identity is set for the whole process, so it is cleared here or it would reach the
        // tests that run later.
        SetProcessIdentityForTesting(std::nullopt);
        ApiFixture::TearDown();
    }

    // Asks the clipboard itself whether it would take the folder as a destination; the other
    // outputs are of no interest here.
    bool Granted(const std::string& folder) {
        std::string resolved, key, error;
        int status = 0;
        return state_.clipboard->check_destination_folder(folder, false, resolved, key, error,
                                                          status);
    }

    struct Asked {
        double x, y;
        DisplayRect rect;
    };
    // Guards asked_, which the fake fills from inside a request.
    std::mutex mutex_;
    std::vector<Asked> asked_;
    DropTarget answer_{"app", "Gedit", ""};
    testing_support::TempDir dir_;
};

TEST_F(DropTargetRouteTest, AnswersTheTargetUnderThePoint) {
    CurlResult r = Call("GET", "/api/drop-target?x=0.25&y=1&display=DISPLAY2");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"kind":"app","label":"Gedit","pasteShortcut":"Ctrl+V"})");
    answer_ = {"folder", "Docs", dir_.path()};
    r = Call("POST", "/api/drop-target", R"({"x":0.5,"y":0,"display":"DISPLAY9"})");
    EXPECT_EQ(r.body, R"({"kind":"folder","label":"Docs","pasteShortcut":"Ctrl+V","path":")" +
                          dir_.path() + "\"}");
    std::lock_guard<std::mutex> lock(mutex_);
    ASSERT_EQ(asked_.size(), 2u);
    EXPECT_EQ(asked_[0].x, 0.25);
    EXPECT_EQ(asked_[0].y, 1);
    // DISPLAY2 starts at 1920 and is 1280 wide, so its right edge is 3200.
    EXPECT_EQ(asked_[0].rect, (DisplayRect{1920, 0, 3200, 1024}));
    // An unknown display id: the primary one (the first, here).
    EXPECT_EQ(asked_[1].rect, (DisplayRect{0, 0, 1920, 1080}));
}

TEST_F(DropTargetRouteTest, OnlyAPostGrantsTheFolder) {
    answer_ = {"folder", "Docs", dir_.path()};
    EXPECT_EQ(Call("GET", "/api/drop-target?x=0.5&y=0.5").status, 200);
    // The fake did answer with a folder here, so only the method keeps it from being granted.
    EXPECT_FALSE(Granted(dir_.path())) << "a GET must change nothing";
    EXPECT_EQ(Call("POST", "/api/drop-target", R"({"x":0.5,"y":0.5})").status, 200);
    EXPECT_TRUE(Granted(dir_.path()));
}

TEST_F(DropTargetRouteTest, BadCoordinates) {
    const char* bad = R"({"error":"Supply finite x and y coordinates."})";
    // Among these, 1e999 overflows a double, nan parses but is not finite, and "0.5x" and "0,5"
    // leave characters behind the number.
    for (const char* query : {"x=0.5&y=abc", "x=1e999&y=0", "x=&y=0", "y=0.5", "x=0.5x&y=1",
                              "x=nan&y=0", "x=0,5&y=1"}) {
        CurlResult r = Call("GET", std::string("/api/drop-target?") + query);
        EXPECT_EQ(r.status, 400) << query;
        EXPECT_EQ(r.body, bad) << query;
    }
    // JSON coordinates have to be numbers: text and true are refused, not converted.
    for (const char* body : {R"({"x":"0.5","y":0})", R"({"y":0})", R"({"x":true,"y":1})"}) {
        CurlResult r = Call("POST", "/api/drop-target", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.body, bad) << body;
    }
    CurlResult r = Call("POST", "/api/drop-target", "[1,2]");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"Invalid JSON body"})");
    std::lock_guard<std::mutex> lock(mutex_);
    // Bad input must be turned down before the window system is asked.
    EXPECT_TRUE(asked_.empty());
}

TEST_F(DropTargetRouteTest, DisplayRectangles) {
    // A display marked primary wins over the first in the list; with no mark, the first one
    // serves.
    displays_[1].primary = true;
    EXPECT_EQ(DisplayRectFor(state_, "DISPLAY1"), (DisplayRect{0, 0, 1920, 1080}));
    EXPECT_EQ(DisplayRectFor(state_, ""), (DisplayRect{1920, 0, 3200, 1024}));
    EXPECT_EQ(DisplayRectFor(state_, "nope"), (DisplayRect{1920, 0, 3200, 1024}));
    displays_[1].primary = false;
    EXPECT_EQ(DisplayRectFor(state_, ""), (DisplayRect{0, 0, 1920, 1080}));
}

}  // namespace
}  // namespace marlune::test
