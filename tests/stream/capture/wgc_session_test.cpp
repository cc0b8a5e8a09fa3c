/*
 * Drives WgcSession against a scripted fake::World, so no real capture system or clock is
 * involved. The parameterized cases run Create and check its result, its error text and its
 * separate report that capture is unavailable. The fixture tests then open one session, change the
 * World it reads from, and call WaitFrame, which hands pictures to a convert callback and returns
 * the rest of its outcome through the shared pull context and an error flag.
 */
#include "stream/capture/wgc_session.h"

#include <gtest/gtest.h>

#include "tests/stream/capture/fake_capture_system.h"

namespace marlune {
namespace {

// The fields from runtime to require set up the call, and the last three are the expected outcome.
// A failure need not mean unavailable: item_fails expects an error with unavailable false, while a
// missing runtime expects both.
struct CreateCase {
    const char* name;
    bool runtime;
    platform::HResult createHr;
    bool controls;
    bool require;
    bool created;
    bool unavailable;
    const char* error;
};

class WgcCreate : public ::testing::TestWithParam<CreateCase> {};

TEST_P(WgcCreate, ReportsTheFailureAndWhetherCaptureIsMissing) {
    const CreateCase& c = GetParam();
    fake::World w;
    w.wgcCreateHr = c.createHr;
    w.wgcControls = c.controls;
    WgcSession::Options o;
    o.monitor = 7;
    o.requireBorderAndCursorControl = c.require;
    // Starts as the opposite of the expected value, so a Create that leaves the flag unwritten
    // fails the case, on success as well as on failure.
    bool unavailable = !c.unavailable;
    auto s = WgcSession::Create(c.runtime ? std::make_unique<fake::FakeRuntime>(w) : nullptr, o,
                                &unavailable);
    EXPECT_EQ(s.ok(), c.created) << c.name;
    EXPECT_EQ(unavailable, c.unavailable) << c.name;
    EXPECT_EQ(s.error(), c.error) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WgcCreate,
    ::testing::Values(CreateCase{"started", true, platform::kSOk, true, true, true, false, ""},
                      CreateCase{"no_runtime", false, platform::kSOk, true, false, false, true,
                                 "WGC activation factory (HRESULT 0x80040154)"},
                      CreateCase{"item_fails", true, platform::kEFail, true, false, false, false,
                                 "WGC create capture item (HRESULT 0x80004005)"},
                      CreateCase{"controls_required_missing", true, platform::kSOk, false, true,
                                 false, true, "WGC borderless cursor control unavailable"},
                      CreateCase{"controls_missing_not_required", true, platform::kSOk, false,
                                 false, true, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

class WgcFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        WgcSession::Options o;
        auto created = WgcSession::Create(std::make_unique<fake::FakeRuntime>(w_), o, nullptr);
        ASSERT_TRUE(created) << created.error();
        session_ = std::move(created).value();
        ctx_.width = 64;
        ctx_.height = 48;
        ctx_.error = &error_;
        ctx_.convert = [this](const Picture& p) {
            // Records the first byte of the top row, which identifies the frame: Solid(64, 48, 3,
            // 0, 0) is recorded as 3.
            converted_.push_back(p.Row(0)[0]);
            return true;
        };
    }
    bool Wait(int timeout) {
        bool errorFlag = false;
        // The timeout is measured on World::now through this callback, so it runs in fake time.
        return session_->WaitFrame(
            timeout, ctx_, &errorFlag, [](void* w) { return static_cast<fake::World*>(w)->now; },
            &w_);
    }

    // Declared before session_ so that it is destroyed after the session whose runtime was built
    // on it.
    fake::World w_;
    std::string error_;
    std::unique_ptr<WgcSession> session_;
    WgcSession::PullContext ctx_;
    std::vector<uint8_t> converted_;
};

TEST_F(WgcFrames, OnlyTheNewestQueuedFrameIsConverted) {
    w_.wgcFrames = {fake::Solid(64, 48, 1, 0, 0), fake::Solid(64, 48, 2, 0, 0),
                    fake::Solid(64, 48, 3, 0, 0)};
    EXPECT_TRUE(Wait(100));
    EXPECT_EQ(converted_, std::vector<uint8_t>{3});
    EXPECT_FALSE(ctx_.sizeChanged);
}

// The picture is 80 wide and the context expects 64. WaitFrame still returns true, so a caller has
// to look at sizeChanged before counting on a converted picture.
TEST_F(WgcFrames, ChangedSizeIsFlaggedAndNotConverted) {
    w_.wgcFrames = {fake::Solid(80, 48, 1, 0, 0)};
    EXPECT_TRUE(Wait(100));
    EXPECT_TRUE(ctx_.sizeChanged);
    EXPECT_TRUE(converted_.empty());
}

TEST_F(WgcFrames, ZeroTimeoutReturnsAfterOnePull) {
    const uint64_t before = w_.now;
    EXPECT_FALSE(Wait(0));
    EXPECT_EQ(w_.now, before);  // no wait on the frame event
    EXPECT_FALSE(Wait(30));
    EXPECT_GE(w_.now, before + 30);
}

TEST_F(WgcFrames, PullFailureSetsTheErrorFlag) {
    w_.wgcPullHr = platform::kEFail;
    bool errorFlag = false;
    // Calls WaitFrame directly because Wait keeps its error flag to itself.
    EXPECT_FALSE(session_->WaitFrame(
        100, ctx_, &errorFlag, [](void* w) { return static_cast<fake::World*>(w)->now; }, &w_));
    EXPECT_TRUE(errorFlag);
    EXPECT_EQ(error_, "WGC TryGetNextFrame (HRESULT 0x80004005)");
}

}  // namespace
}  // namespace marlune
