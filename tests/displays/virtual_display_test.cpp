// The virtual display's waits and fallbacks, on a fake configuration and a
// clock whose sleeps only move time on; the driver's control pipe is served
// by the test.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "displays/vdd_clock.h"
#include "displays/vdd_settings.h"
#include "displays/virtual_display.h"
#include "platform/ipc/ipc_names.h"
#include "tests/fakes/fake_display_config.h"
#include "tests/testing/result_assertions.h"
#include "tests/testing/temp_dir.h"

namespace marlune {
namespace {

using platform::DisplayMode;
using platform::FakeDisplayConfig;

constexpr DisplayMode kMain{1920, 1080, 60, 32, 0, 0};

// Sleeps move time on at once; the hook lets the "driver" act meanwhile.
class FakeClock : public VddClock {
  public:
    uint64_t NowMs() override { return now; }
    void SleepMs(uint32_t ms) override {
        now += ms;
        if (onSleep)
            onSleep(now);
    }
    uint64_t now = 1000000;
    std::function<void(uint64_t)> onSleep;
};

// The driver's control pipe: records every message it gets.
class PipeServer {
  public:
    explicit PipeServer(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        bound_ =
            bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 4) == 0;
        thread_ = std::thread([this] {
            for (;;) {
                const int c = accept(fd_, nullptr, nullptr);
                if (c < 0)
                    return;
                char buf[256];
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    messages_.emplace_back(buf, static_cast<size_t>(n));
                }
                close(c);
            }
        });
    }
    ~PipeServer() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    bool bound() const { return bound_; }
    // Waits (in real time) for the n-th message.
    std::string Message(size_t n) {
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (messages_.size() > n)
                    return messages_[n];
            }
            usleep(10000);
        }
        return {};
    }

  private:
    int fd_ = -1;
    bool bound_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

class VirtualDisplay : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetIpcRoots(dir_ / "run", "vddtest");
        SetVddSettingsFolderForTesting(dir_ / "VirtualDisplayDriver");
        SetVddClockForTesting(&clock_);
        fake_ = std::make_shared<FakeDisplayConfig>();
        platform::SetDisplayConfigForTesting(fake_);
        fake_->AddOutput("DUMMY0", {kMain}, &kMain);
    }
    void TearDown() override {
        platform::SetDisplayConfigForTesting(nullptr);
        SetVddClockForTesting(nullptr);
        SetVddSettingsFolderForTesting("");
        platform::SetIpcRoots("", "");
    }
    std::string PipePath() { return platform::IpcObjectPath(kVddPipeName); }

    testing_support::TempDir dir_;
    FakeClock clock_;
    std::shared_ptr<FakeDisplayConfig> fake_;
};

TEST(VddRequestedSize, DoubledClampedAndEven) {
    struct Case {
        int width, height;
        bool hiDpi;
        int w, h;
    } cases[] = {{7000, 100, false, 5120, 480},
                 {1001, 701, false, 1000, 700},
                 {1920, 1080, true, 3840, 2160},
                 {3000, 2000, true, 5120, 2880},
                 {641, 479, false, 640, 480},
                 {639, 481, false, 640, 480},
                 {2147483647, 2147483647, true, 5120, 2880}};
    for (const auto& c : cases) {
        const VddModeSize s = VddRequestedSize(c.width, c.height, c.hiDpi);
        EXPECT_EQ(s.width, c.w) << c.width;
        EXPECT_EQ(s.height, c.h) << c.height;
    }
}

TEST_F(VirtualDisplay, NoSpareOutputMeansNoDriver) {
    EXPECT_FALSE(vdd_driver_present());
    EXPECT_TRUE(testing_support::FailedWith(vdd_set_mode(1280, 720, false),
                                            "Virtual Display Driver is not installed."));
    EXPECT_TRUE(testing_support::Succeeded(vdd_remove_display()));
    EXPECT_FALSE(is_vdd_display_device(""));
}

TEST_F(VirtualDisplay, AppearsAtTheLargestRightEdge) {
    const DisplayMode second{1280, 1024, 60, 32, 0, 0};
    fake_->AddOutput("DUMMY1", {second}, &second, 1920, 0);
    fake_->AddOutput("VIRTUAL1", {});
    ASSERT_TRUE(testing_support::Succeeded(vdd_set_mode(1366, 768, false)));
    const auto v = fake_->State("VIRTUAL1");
    EXPECT_TRUE(v.attached);
    EXPECT_EQ(v.x, 3200);
    EXPECT_EQ(v.y, 0);
    EXPECT_EQ(v.mode, (DisplayMode{1366, 768, 60, 32, 0, 0}));
    EXPECT_TRUE(is_vdd_display_device("\\\\.\\DISPLAY3"));
    EXPECT_FALSE(is_vdd_display_device("\\\\.\\DISPLAY1"));
}

TEST_F(VirtualDisplay, AMirroredDisplayIsSpreadOutBeforeItsModeIsSet) {
    const DisplayMode small{1280, 720, 60, 32, 0, 0};
    fake_->AddOutput("VIRTUAL1", {small}, &small, 0, 0);
    std::vector<std::string> order;
    fake_->beforeChange = [&](const char* change, const std::string&) { order.push_back(change); };
    ASSERT_TRUE(testing_support::Succeeded(vdd_set_mode(1600, 900, false)));
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], "move");
    EXPECT_EQ(order[1], "mode");
    const auto v = fake_->State("VIRTUAL1");
    EXPECT_EQ(v.x, 1920);
    EXPECT_EQ(v.mode.width, 1600u);
}

// A driver that offers only the sizes of its settings file: the setter
// writes the file, asks the driver to reload, and waits for the monitor.
TEST_F(VirtualDisplay, ReloadOfTheDriverThenTheMonitorTakesTheMode) {
    PipeServer pipe(PipePath());
    ASSERT_TRUE(pipe.bound());
    fake_->AddOutput("VIRTUAL1", {});
    fake_->refuseAddMode = true;
    std::atomic<bool> reloaded{false};
    clock_.onSleep = [&](uint64_t) {
        if (!reloaded && !pipe.Message(0).empty()) {
            reloaded = true;
            fake_->Edit("VIRTUAL1", [](FakeDisplayConfig::Output& o) {
                o.modes.push_back({1000, 700, 60, 32, 0, 0});
            });
        }
    };
    ASSERT_TRUE(testing_support::Succeeded(vdd_set_mode(1001, 701, false)));
    EXPECT_EQ(pipe.Message(0), std::string("R\0E\0L\0O\0A\0D\0_\0D\0R\0I\0V\0E\0R\0\0\0", 28));
    EXPECT_EQ(fake_->State("VIRTUAL1").mode.width, 1000u);
    EXPECT_NE(testing_support::ReadFile(VddSettingsFilePath())
                  .find("<resolution><width>1000</width><height>700</height>"),
              std::string::npos);
}

TEST_F(VirtualDisplay, AMonitorThatNeverComesOrNeverTakesTheModeIsReported) {
    // No spare output can be switched on: the wait ends after its time-out.
    fake_->AddOutput("VIRTUAL1", {});
    fake_->failAttach = true;
    const uint64_t start = clock_.now;
    EXPECT_TRUE(testing_support::FailedWith(
        vdd_set_mode(1280, 720, false),
        "Failed to apply display mode after reloading virtual display driver."));
    EXPECT_GE(clock_.now - start, 10000u);
    EXPECT_LT(clock_.now - start, 30000u);

    // The driver's only output is gone altogether.
    auto empty = std::make_shared<FakeDisplayConfig>();
    empty->AddOutput("DUMMY0", {kMain}, &kMain);
    empty->AddOutput("VIRTUAL1", {});
    empty->failAttach = true;
    platform::SetDisplayConfigForTesting(empty);
    clock_.onSleep = [&](uint64_t) {
        empty->Edit("VIRTUAL1", [](FakeDisplayConfig::Output& o) { o.state.spare = false; });
    };
    EXPECT_TRUE(testing_support::FailedWith(
        vdd_set_mode(1280, 720, false), "Virtual display did not appear after reloading driver."));
}

TEST_F(VirtualDisplay, WaitTriesToAttachEveryTwoSecondsOnceTheReloadSettled) {
    fake_->AddOutput("VIRTUAL1", {});
    fake_->failAttach = true;
    std::vector<uint64_t> attachTimes;
    fake_->beforeChange = [&](const char* change, const std::string&) {
        if (std::string(change) == "attach")
            attachTimes.push_back(clock_.now);
    };
    const PhysicalModeSnapshot snapshot(*fake_);
    bool seen = false;
    const uint64_t start = clock_.now;
    EXPECT_FALSE(vdd_wait_and_apply(*fake_, snapshot, 1280, 720, 10000, true, false, &seen));
    EXPECT_TRUE(seen);
    // 300 ms after the reload, then 1.5 s for the driver, then every 2 s.
    std::vector<uint64_t> relative;
    for (uint64_t t : attachTimes)
        relative.push_back(t - start - 300);
    EXPECT_EQ(relative, (std::vector<uint64_t>{1500, 3500, 5500, 7500, 9500}));
}

TEST_F(VirtualDisplay, RemovalDetachesEveryVirtualDisplay) {
    const DisplayMode small{1280, 720, 60, 32, 0, 0};
    fake_->AddOutput("VIRTUAL1", {small}, &small, 1920, 0);
    fake_->AddOutput("VIRTUAL2", {small}, &small, 3200, 0);
    ASSERT_TRUE(testing_support::Succeeded(vdd_remove_display()));
    EXPECT_FALSE(fake_->State("VIRTUAL1").attached);
    EXPECT_FALSE(fake_->State("VIRTUAL2").attached);
    EXPECT_TRUE(fake_->State("DUMMY0").attached);
}

TEST_F(VirtualDisplay, RemovalFailures) {
    const DisplayMode small{1280, 720, 60, 32, 0, 0};
    fake_->AddOutput("VIRTUAL1", {small}, &small, 1920, 0);
    fake_->failDetach = true;
    const uint64_t start = clock_.now;
    EXPECT_TRUE(testing_support::FailedWith(vdd_remove_display(),
                                            "Virtual display could not be detached from desktop."));
    EXPECT_EQ(clock_.now - start, 20u * 200u);
    // Detached together failed, so each was tried on its own too.
    EXPECT_EQ(fake_->detachCalls, 2);

    fake_->Edit("DUMMY0", [](FakeDisplayConfig::Output& o) { o.state.attached = false; });
    EXPECT_TRUE(testing_support::FailedWith(vdd_remove_display(),
                                            "Cannot remove the only active display."));
}

}  // namespace
}  // namespace marlune
