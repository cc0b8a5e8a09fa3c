// The keep-awake request of a thread against a real message bus: a private
// dbus-daemon, on which the test serves logind's Inhibit call itself (logind
// does not run here). The lock is the descriptor logind hands out; it is held
// while the thread asks and is gone when the thread asks for nothing or ends.

#include "platform/power/keep_awake.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/testing/private_bus.h"

extern char** environ;

namespace marlune::platform {
namespace {

using testing_support::PrivateBus;

// logind's Inhibit on the private bus: each call gets the write end of a pipe,
// whose read end shows when every copy of the lock is closed.
class FakeLogind {
  public:
    struct Call {
        std::string what, who, why, mode;
        int readEnd = -1;
    };

    explicit FakeLogind(const std::string& address) {
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0 ||
            sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", kVtable, this) < 0 ||
            sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0)
            return;
        ready_ = true;
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                sd_bus_wait(bus_, 20000);
            }
        });
    }
    ~FakeLogind() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        sd_bus_flush_close_unref(bus_);
        for (const Call& c : calls_)
            close(c.readEnd);
    }
    bool Ready() const { return ready_; }
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // The lock handed out by that call is still open somewhere.
    static bool Open(const Call& call) {
        pollfd p{call.readEnd, POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }
    // The bus daemon may still hold its copy of the lock's descriptor for a
    // moment after the client has let go, so an end is waited for.
    static bool Closes(const Call& call) {
        pollfd p{call.readEnd, POLLIN, 0};
        return poll(&p, 1, 10000) == 1;
    }

  private:
    static int Inhibit(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* logind = static_cast<FakeLogind*>(self);
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
        if (r < 0)
            return r;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return -errno;
        {
            std::lock_guard<std::mutex> lock(logind->mutex_);
            logind->calls_.push_back({what, who, why, mode, ends[0]});
        }
        r = sd_bus_reply_method_return(m, "h", ends[1]);
        close(ends[1]);
        return r;
    }
    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Call> calls_;
    std::thread thread_;
};

class KeepAwakeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (bus_.Address().empty())
            GTEST_SKIP() << "dbus-daemon could not be started";
        ASSERT_TRUE(logind_.Ready());
        SetInhibitorBusAddress(bus_.Address());
    }
    void TearDown() override {
        SetThreadKeepAwake(0);
        SetInhibitorBusAddress("");
    }

    PrivateBus bus_;
    FakeLogind logind_{bus_.Address()};
};

TEST_F(KeepAwakeTest, EachRequestHoldsTheLocksItNeedsUntilItIsReplaced) {
    struct Case {
        const char* name;
        unsigned flags;
        const char* what;
    };
    const Case cases[] = {
        {"display and system", kKeepDisplayAwake | kKeepSystemAwake, "idle:sleep"},
        {"system only", kKeepSystemAwake, "sleep"},
        {"display only", kKeepDisplayAwake, "idle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = logind_.Calls().size();
        ASSERT_TRUE(SetThreadKeepAwake(c.flags));
        EXPECT_TRUE(SetThreadKeepAwake(c.flags)) << "asking again changes nothing";
        auto calls = logind_.Calls();
        ASSERT_EQ(calls.size(), before + 1);
        const auto& call = calls.back();
        EXPECT_EQ(call.what, c.what);
        EXPECT_EQ(call.who, "marlune");
        EXPECT_FALSE(call.why.empty());
        EXPECT_EQ(call.mode, "block");
        EXPECT_TRUE(FakeLogind::Open(call));
        for (size_t i = 0; i + 1 < calls.size(); ++i)
            EXPECT_TRUE(FakeLogind::Closes(calls[i])) << "the earlier request's lock is gone";
    }
    EXPECT_TRUE(SetThreadKeepAwake(0));
    EXPECT_TRUE(FakeLogind::Closes(logind_.Calls().back()));
}

TEST_F(KeepAwakeTest, TheRequestBelongsToItsThread) {
    ASSERT_TRUE(SetThreadKeepAwake(kKeepSystemAwake));
    std::thread other([] { EXPECT_TRUE(SetThreadKeepAwake(kKeepSystemAwake)); });
    other.join();
    const auto calls = logind_.Calls();
    ASSERT_EQ(calls.size(), 2u) << "one lock per asking thread";
    EXPECT_TRUE(FakeLogind::Open(calls[0]));
    EXPECT_TRUE(FakeLogind::Closes(calls[1])) << "a thread's lock ends with the thread";
}

TEST(KeepAwakeWithoutLogind, FailsSoftlyAndTriesAgainLater) {
    SetInhibitorBusAddress("unix:path=/nonexistent/marlune-bus");
    EXPECT_FALSE(SetThreadKeepAwake(kKeepSystemAwake | kKeepDisplayAwake));
    Result<InhibitorLock> taken = TakeInhibitorLock("sleep", "test");
    EXPECT_FALSE(taken);
    EXPECT_FALSE(taken.error().empty());

    // A bus without logind on it.
    PrivateBus bus;
    if (bus.Address().empty())
        GTEST_SKIP() << "dbus-daemon could not be started";
    SetInhibitorBusAddress(bus.Address());
    taken = TakeInhibitorLock("sleep", "test");
    EXPECT_FALSE(taken);
    EXPECT_FALSE(taken.error().empty());

    // Once logind answers, the same request is served.
    FakeLogind logind(bus.Address());
    ASSERT_TRUE(logind.Ready());
    EXPECT_TRUE(SetThreadKeepAwake(kKeepSystemAwake | kKeepDisplayAwake));
    ASSERT_EQ(logind.Calls().size(), 1u);
    EXPECT_TRUE(FakeLogind::Open(logind.Calls()[0]));
    EXPECT_TRUE(SetThreadKeepAwake(0));
    SetInhibitorBusAddress("");
}

}  // namespace
}  // namespace marlune::platform
