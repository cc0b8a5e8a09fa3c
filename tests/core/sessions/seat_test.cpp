#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/identity/identity.h"
#include "core/prefs/device_identity.h"
#include "core/sessions/api_block.h"
#include "core/sessions/seat.h"
#include "core/sessions/session_mode.h"
#include "core/settings/settings_store.h"
#include "platform/ipc/named_mutex.h"
#include "tests/core/sessions/seat_env.h"
#include "tests/testing/temp_dir.h"

namespace marlune {

using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

namespace fs = std::filesystem;

class SeatTest : public ::testing::Test {
  protected:
    void SetUp() override {
        user_ = platform::LookupUserByName("marlune-test");
        ResetSeatForTesting();
        fs::create_directories(dir_ / "programdata/Marlune");
    }
    void TearDown() override {
        ResetSeatForTesting();
        platform::SetSessionProvider(nullptr);
        platform::ResetKnownFolderRoots();
        platform::SetIpcRoots("", "");
    }
    void Machine(const std::string& json) {
        ASSERT_TRUE(WriteFile(dir_ / "programdata/Marlune/settings.json", json));
    }
    std::shared_ptr<platform::FakeSessionProvider> InSession(uint32_t id, const std::string& user) {
        return UseSeatEnvironment(dir_.path(), "marlune-seat-" + std::to_string(getpid()), id,
                                  user);
    }
    // Root (the machine-wide host) acting for the test user.
    bool HaveRootAndUser() const { return geteuid() == 0 && user_.has_value(); }

    TempDir dir_;
    std::optional<platform::UserAccount> user_;
};

TEST_F(SeatTest, ModeFollowsTheSettingThenTheServerKind) {
    struct Case {
        const char* settings;
        bool server;
        bool expected;
    } cases[] = {
        {"{\"sessions\":\"on\"}", false, true},
        {"{\"sessions\":\"off\"}", true, false},
        {"{\"sessions\":\"auto\"}", true, true},
        {"{\"sessions\":\"auto\"}", false, false},
        {"{\"sessions\":\"ON\"}", false, false},
        {"{\"sessions\":1}", true, true},
        {"{}", false, false},
        {"[]", true, true},
    };
    for (const auto& c : cases) {
        JsonValue v = ParseJson(c.settings);
        EXPECT_EQ(ComputeMultiSessionMode(v, c.server), c.expected)
            << c.settings << " " << c.server;
    }
}

TEST_F(SeatTest, ObjectNamesCarryTheSessionOnlyInMultiSessionMode) {
    InSession(5, "marlune-test");
    Machine("{\"sessions\":\"off\"}");
    ResetMultiSessionModeForTesting();
    EXPECT_EQ(HostMutexName(5), "Global\\Marlune.Host");
    EXPECT_EQ(ServiceStopEventName(5), "Global\\Marlune.ServiceStop");
    EXPECT_FALSE(IsSeatSession());
    Machine("{\"sessions\":\"on\"}");
    ResetMultiSessionModeForTesting();
    EXPECT_EQ(HostMutexName(), "Global\\Marlune.Host.5");
    EXPECT_EQ(ServiceStopEventName(12), "Global\\Marlune.ServiceStop.12");
    EXPECT_TRUE(IsSeatSession());
}

TEST_F(SeatTest, OffNeverRunsSeatsAndTheConsoleIsNoSeat) {
    InSession(5, "marlune-test");
    Machine("{\"sessions\":\"off\"}");
    EXPECT_EQ(SeatMode(), kSeatNone);
    EXPECT_FALSE(SeatActive());
    ResetSeatForTesting();
    InSession(kConsoleSession, "marlune-test");
    Machine("{\"sessions\":\"on\"}");
    EXPECT_EQ(SeatMode(), kSeatNone);
    EXPECT_FALSE(PublishApiInfo(40000).ok);  // no seat, nothing to publish
}

TEST_F(SeatTest, SessionWithoutAUserIsUnusable) {
    if (!HaveRootAndUser())
        GTEST_SKIP() << "needs root and the test user marlune-test (scripts/setup)";
    InSession(5, "no-such-user-here");
    Machine("{\"sessions\":\"on\"}");
    EXPECT_EQ(SeatMode(), kSeatUnusable);
    EXPECT_EQ(SeatMode(), kSeatUnusable);  // decided once
}

TEST_F(SeatTest, ForeignSeatsFolderIsMovedAsideBeforeUse) {
    if (!HaveRootAndUser())
        GTEST_SKIP() << "needs root and the test user marlune-test (scripts/setup)";
    InSession(5, user_->name);
    Machine("{\"sessions\":\"on\"}");
    const std::string seats = dir_ / "programdata/MarluneSeats";
    fs::create_directories(seats + "/" + platform::SidForUid(user_->uid));
    ASSERT_EQ(chown(seats.c_str(), user_->uid, user_->gid), 0);
    EXPECT_EQ(SeatMode(), kSeatActive);
    struct stat st {};
    ASSERT_EQ(lstat(seats.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    int aside = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "programdata")) {
        if (e.path().filename().string().rfind("MarluneSeats.non-sicura-", 0) == 0)
            ++aside;
    }
    EXPECT_EQ(aside, 1);
    EXPECT_EQ(SeatDirectory(), seats + "/" + platform::SidForUid(user_->uid));
    // From now on the settings live in the seat folder.
    ASSERT_TRUE(SaveSettings([](JsonValue& s) { JsonSetBool(s, "seat", true); }));
    EXPECT_TRUE(fs::exists(SeatDirectory() + "/settings.json"));
    EXPECT_TRUE(SeatActive());
}

TEST_F(SeatTest, LinkedSeatFolderIsUnusable) {
    if (!HaveRootAndUser())
        GTEST_SKIP() << "needs root and the test user marlune-test (scripts/setup)";
    InSession(5, user_->name);
    Machine("{\"sessions\":\"on\"}");
    const std::string seats = dir_ / "programdata/MarluneSeats";
    ASSERT_TRUE(EnsureSecureFolder(seats));
    fs::create_directories(dir_ / "elsewhere");
    ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(),
                      (seats + "/" + platform::SidForUid(user_->uid)).c_str()),
              0);
    EXPECT_EQ(SeatMode(), kSeatUnusable);
    EXPECT_FALSE(SeatActive());
    // Its seat lock was let go: another host of the user takes the plain folder.
    EXPECT_FALSE(
        platform::NamedMutex::Exists("Global\\Marlune.Seat." + platform::SidForUid(user_->uid)));
}

TEST_F(SeatTest, DisplayNameAndStatusOfTheSeat) {
    if (!user_)
        GTEST_SKIP() << "test user marlune-test missing (made by scripts/setup)";
    InSession(5, user_->name);
    EXPECT_EQ(SeatDisplayName(), computer_display_name() + " \xC2\xB7 " + user_->name);
    EXPECT_EQ(SeatStatusJson(),
              "{\"type\":\"seat\",\"client\":\"tech-laptop\",\"clientIp\":\"192.0.2.7\",\"state\":"
              "\"active\"}");
}

TEST_F(SeatTest, ProofMatchesAnIndependentHmacAndRegistrationChecksItsInputs) {
    const std::string machineKey(64, 'a');
    const std::string seatKey = std::string(63, 'b') + "c";
    const std::string expected = RunCommand(
        "python3 -c \"import hashlib,hmac,sys; h=lambda s: hashlib.sha256(s.encode()).hexdigest(); "
        "sys.stdout.write(hmac.new(h('" +
        machineKey + "').encode(), (('" + kSeatProofLabel + "')+h('" + seatKey +
        "')).encode(), hashlib.sha256).hexdigest())\"");
    EXPECT_EQ(std::string(kSeatProofLabel).size(), 16u);
    EXPECT_EQ(SeatProof(machineKey, seatKey), expected);

    InSession(5, user_ ? user_->name : "nobody");
    struct Case {
        std::string key, id;
        bool proves;
    } cases[] = {
        {machineKey, "123456789", true},
        {seatKey, "123456789", false},               // the seat's own key
        {machineKey, "12345678", false},             // not a nine-digit id
        {std::string(64, 'A'), "123456789", false},  // not a hex key
    };
    for (const auto& c : cases) {
        Machine("{\"bridge\":{\"deviceKey\":\"" + c.key + "\",\"id\":\"" + c.id + "\"}}");
        JsonValue o = JsonMakeObject();
        AddSeatRegistration(o, seatKey);
        EXPECT_EQ(JsonGetInt(o, "session", -1), 5);
        EXPECT_EQ(JsonHasValue(JsonGet(o, "proof")), c.proves) << c.key << " " << c.id;
        if (c.proves) {
            EXPECT_EQ(JsonGetString(o, "proof", ""), expected);
            EXPECT_EQ(JsonGetString(o, "machine", ""), "123456789");
        }
    }
}

}  // namespace

}  // namespace marlune
