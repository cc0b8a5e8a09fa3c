// Temporary display modes: on a fake configuration for the choices and the
// stored record, and on the test X server for the real change and restore,
// across a restart of the process.

#include "displays/display_modes.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/folders/known_folders.h"
#include "platform/registry/registry_store.h"
#include "tests/fakes/fake_display_config.h"
#include "tests/testing/result_assertions.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/x_server.h"

namespace marlune {
namespace {

using platform::DisplayMode;
using platform::FakeDisplayConfig;
using xtest::ListMonitors;
using Monitors = std::vector<std::string>;

// A test's own user registry store.
class ModeStore : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetKnownFolderRoot(platform::KnownFolder::LocalAppData, dir_ / "local");
    }
    void TearDown() override {
        platform::SetDisplayConfigForTesting(nullptr);
        platform::ResetKnownFolderRoots();
    }
    std::string SavedBytes(const std::string& monitor) {
        std::string bytes;
        platform::RegistryStore::ForUser(nullptr).GetBinary(kTemporaryDisplayModesKey, monitor,
                                                            bytes);
        return bytes;
    }
    void Save(const std::string& monitor, const std::string& bytes) {
        ASSERT_EQ(platform::RegistryStore::ForUser(nullptr).SetBinary(kTemporaryDisplayModesKey,
                                                                      monitor, bytes),
                  platform::kRegistryOk);
    }
    testing_support::TempDir dir_;
};

DisplayInfo Display1() {
    DisplayInfo d;
    d.id = "DISPLAY1";
    d.deviceName = "\\\\.\\DISPLAY1";
    return d;
}

class FakeModes : public ModeStore {
  protected:
    void SetUp() override {
        ModeStore::SetUp();
        fake_ = std::make_shared<FakeDisplayConfig>();
        platform::SetDisplayConfigForTesting(fake_);
    }
    void UseMonitor(const DisplayMode& current, std::vector<DisplayMode> modes) {
        fake_->AddOutput("DUMMY0", std::move(modes), &current);
    }
    DisplayMode Current() { return fake_->State("DUMMY0").mode; }
    std::shared_ptr<FakeDisplayConfig> fake_;
    std::string error_;
};

constexpr DisplayMode kOwn{1920, 1080, 60, 32, 0, 0};
constexpr DisplayMode k720at50{1280, 720, 50, 32, 0, 0};
constexpr DisplayMode k720at59{1280, 720, 59, 32, 0, 0};
constexpr DisplayMode k720at60{1280, 720, 60, 32, 0, 0};
constexpr DisplayMode k720at70{1280, 720, 70, 32, 0, 0};
constexpr DisplayMode k720at80{1280, 720, 80, 32, 0, 0};
constexpr DisplayMode k720at61{1280, 720, 61, 32, 0, 0};
constexpr DisplayMode k720at75{1280, 720, 75, 32, 0, 0};
constexpr DisplayMode k720at16bit{1280, 720, 60, 16, 0, 0};
constexpr DisplayMode k1024at60{1024, 768, 60, 32, 0, 0};

TEST(TemporaryModeRecord, FortyEightLittleEndianBytesExactly) {
    const TemporaryModeRecord r{{1, 2, 3, 4, 5, 6}, {0x01020304, 8, 9, 10, 11, 0xffffffff}};
    const std::string bytes = EncodeTemporaryModeRecord(r);
    ASSERT_EQ(bytes.size(), 48u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x01\0\0\0\x02\0\0\0", 8));
    EXPECT_EQ(bytes.substr(24, 4), "\x04\x03\x02\x01");
    TemporaryModeRecord back;
    ASSERT_TRUE(DecodeTemporaryModeRecord(bytes, &back));
    EXPECT_EQ(back.original, r.original);
    EXPECT_EQ(back.applied, r.applied);
    EXPECT_FALSE(DecodeTemporaryModeRecord(bytes.substr(0, 47), &back));
    EXPECT_FALSE(DecodeTemporaryModeRecord(bytes + "x", &back));
}

TEST_F(FakeModes, ModesAreCompatibleSizesOnceLargestFirst) {
    UseMonitor(kOwn, {k1024at60,
                      k720at50,
                      kOwn,
                      k720at75,
                      k720at16bit,
                      {1280, 1024, 60, 32, 0, platform::kDisplayModeInterlaced},
                      k720at61});
    JsonValue array = JsonMakeArray();
    ASSERT_TRUE(testing_support::Succeeded(ListDisplayModesJson(array, Display1())));
    EXPECT_EQ(JsonToString(array, false),
              R"([{"width":1920,"height":1080},{"width":1280,"height":720},)"
              R"({"width":1024,"height":768}])");
    DisplayInfo gone = Display1();
    gone.deviceName = "\\\\.\\DISPLAY9";
    EXPECT_TRUE(testing_support::FailedWith(ListDisplayModesJson(array, gone),
                                            "Display is no longer available"));
}

TEST_F(FakeModes, ClosestRateWinsAndAnUnknownRateCountsAsSixty) {
    struct Case {
        uint32_t currentRate;
        std::vector<DisplayMode> offered;
        uint32_t chosenRate;  // 0: none suitable
    } cases[] = {
        {75, {k720at80, k720at70, k720at61}, 80},  // a tie: the first enumerated
        {60, {k720at75, k720at59, k720at61}, 61},
        {60, {k720at50}, 0},                      // below min(60, 60)
        {1, {k720at50, k720at61, k720at59}, 61},  // 1 Hz: chosen and filtered as 60
        {50, {k720at50, k720at75}, 50},           // its own rate
        {60, {k720at16bit}, 0},
    };
    for (const auto& c : cases) {
        fake_ = std::make_shared<FakeDisplayConfig>();
        platform::SetDisplayConfigForTesting(fake_);
        DisplayMode current = kOwn;
        current.refreshHz = c.currentRate;
        std::vector<DisplayMode> modes = c.offered;
        modes.push_back(current);
        UseMonitor(current, modes);
        const platform::Result<void> set = SetTemporaryDisplayMode(Display1(), 1280, 720);
        const bool ok = set.ok();
        EXPECT_EQ(ok, c.chosenRate != 0) << c.currentRate;
        EXPECT_EQ(set.error(), "");
        EXPECT_EQ(Current().refreshHz, c.chosenRate ? c.chosenRate : c.currentRate)
            << c.currentRate;
        if (ok)
            ASSERT_TRUE(RestoreTemporaryDisplayModes(Display1()));
    }
}

TEST_F(FakeModes, TwoChangesKeepTheFirstOriginalAndRestoreReturnsToIt) {
    UseMonitor(kOwn, {kOwn, k720at60, k1024at60});
    EXPECT_TRUE(testing_support::Succeeded(SetTemporaryDisplayMode(Display1(), 1920, 1080)));
    EXPECT_EQ(SavedBytes("DUMMY0"), "") << "the mode it already has stores nothing";
    ASSERT_TRUE(testing_support::Succeeded(SetTemporaryDisplayMode(Display1(), 1280, 720)));
    ASSERT_TRUE(testing_support::Succeeded(SetTemporaryDisplayMode(Display1(), 1024, 768)));
    TemporaryModeRecord saved;
    ASSERT_TRUE(DecodeTemporaryModeRecord(SavedBytes("DUMMY0"), &saved));
    EXPECT_EQ(saved.original, kOwn);
    EXPECT_EQ(saved.applied, k1024at60);
    JsonValue object = JsonMakeObject();
    ListDisplaysJson(object, Display1());
    EXPECT_TRUE(JsonGetBool(object, "canRestore", false));
    ASSERT_TRUE(RestoreTemporaryDisplayModes(Display1()));
    EXPECT_EQ(Current(), kOwn);
    EXPECT_EQ(SavedBytes("DUMMY0"), "");
    EXPECT_TRUE(RestoreTemporaryDisplayModes(Display1())) << "nothing left to restore";
}

TEST_F(FakeModes, ChangingBackToTheOwnModeForgetsIt) {
    UseMonitor(kOwn, {kOwn, k720at60});
    ASSERT_TRUE(testing_support::Succeeded(SetTemporaryDisplayMode(Display1(), 1280, 720)));
    ASSERT_NE(SavedBytes("DUMMY0"), "");
    ASSERT_TRUE(testing_support::Succeeded(SetTemporaryDisplayMode(Display1(), 1920, 1080)));
    EXPECT_EQ(SavedBytes("DUMMY0"), "");
}

TEST_F(FakeModes, FailedChangePutsTheEarlierRecordBack) {
    UseMonitor(kOwn, {kOwn, k720at60, k1024at60});
    ASSERT_TRUE(testing_support::Succeeded(SetTemporaryDisplayMode(Display1(), 1280, 720)));
    const std::string before = SavedBytes("DUMMY0");
    fake_->failSetMode = true;
    EXPECT_TRUE(testing_support::FailedWith(SetTemporaryDisplayMode(Display1(), 1024, 768), ""));
    EXPECT_EQ(SavedBytes("DUMMY0"), before);
    // A failed restore keeps the record for a later try.
    EXPECT_FALSE(RestoreTemporaryDisplayModes(Display1()));
    EXPECT_EQ(SavedBytes("DUMMY0"), before);
    fake_->failSetMode = false;
    EXPECT_TRUE(RestoreTemporaryDisplayModes(Display1()));
    EXPECT_EQ(Current(), kOwn);
}

TEST_F(FakeModes, RecordsOfAnotherSizeOrAStaleOneAreLeftAlone) {
    UseMonitor(k720at60, {kOwn, k720at60});
    const std::string record = EncodeTemporaryModeRecord({kOwn, k720at60});
    for (const std::string& bytes : {record.substr(0, 47), record + "x"}) {
        Save("DUMMY0", bytes);
        JsonValue object = JsonMakeObject();
        ListDisplaysJson(object, Display1());
        EXPECT_FALSE(JsonGetBool(object, "canRestore", true)) << bytes.size();
        EXPECT_TRUE(RestoreTemporaryDisplayModes(Display1()));
        EXPECT_EQ(Current(), k720at60);
    }
    // Somebody else changed the mode since: the record is dropped, the mode
    // left as it is.
    Save("DUMMY0", EncodeTemporaryModeRecord({kOwn, k1024at60}));
    EXPECT_TRUE(RestoreTemporaryDisplayModes(Display1()));
    EXPECT_EQ(Current(), k720at60);
    EXPECT_EQ(SavedBytes("DUMMY0"), "");
}

TEST_F(FakeModes, DisplayObjectMembersInOrder) {
    UseMonitor(kOwn, {kOwn});
    fake_->AddOutput("DUMMY1", {}, nullptr);
    fake_->AddOutput("DUMMY2", {k720at60}, &k720at60, 1920, 0);
    DisplayInfo d = Display1();
    d.rect = {0, 0, 1920, 1080};
    d.primary = true;
    d.refreshRate = 60;
    d.dpi = 144;
    d.adapterName = "dummy";
    JsonValue object = JsonMakeObject();
    ListDisplaysJson(object, d);
    EXPECT_EQ(JsonToString(object, false),
              R"({"id":"DISPLAY1","name":"DISPLAY1","width":1280,"height":720,)"
              R"("pixelWidth":1920,"pixelHeight":1080,"refreshRate":60,"number":1,"x":0,"y":0,)"
              R"("primary":true,"isVirtual":false,"canRestore":false,"gpu":"dummy","hdr":false})");
    DisplayInfo v;
    v.id = "DISPLAY3";
    v.deviceName = "\\\\.\\DISPLAY3";
    v.rect = {1920, 0, 3200, 720};
    JsonValue virt = JsonMakeObject();
    ListDisplaysJson(virt, v);
    EXPECT_EQ(JsonGetString(virt, "name", ""), "Virtual Display");
    EXPECT_TRUE(JsonGetBool(virt, "isVirtual", false));
    EXPECT_EQ(JsonGetInt(virt, "number", 0), 3);
    EXPECT_EQ(JsonGetInt(virt, "x", 0), 1920);
}

class XModes : public ModeStore {
  protected:
    void SetUp() override {
        MARLUNE_REQUIRE_X();
        ModeStore::SetUp();
        for (const auto& d : EnumerateDisplays()) {
            if (d.id == "DISPLAY1")
                dummy0_ = d;
        }
        ASSERT_EQ(dummy0_.id, "DISPLAY1");
    }
    xtest::XLayoutGuard layout_;
    DisplayInfo dummy0_;
};

TEST_F(XModes, TemporaryModeOnTheTestServerAndItsRestore) {
    JsonValue modes = JsonMakeArray();
    ASSERT_TRUE(testing_support::Succeeded(ListDisplayModesJson(modes, dummy0_)));
    EXPECT_NE(JsonToString(modes, false).find(R"({"width":1280,"height":720})"), std::string::npos);
    ASSERT_TRUE(testing_support::Succeeded(SetTemporaryDisplayMode(dummy0_, 1280, 720)));
    EXPECT_EQ(ListMonitors(), (Monitors{"DUMMY0 1280x720+0+0", "DUMMY1 1280x1024+1280+0"}));
    JsonValue object = JsonMakeObject();
    ListDisplaysJson(object, dummy0_);
    EXPECT_TRUE(JsonGetBool(object, "canRestore", false));
    EXPECT_TRUE(testing_support::FailedWith(SetTemporaryDisplayMode(dummy0_, 1281, 720), ""));
    ASSERT_TRUE(RestoreTemporaryDisplayModes(dummy0_));
    EXPECT_EQ(ListMonitors(), (Monitors{"DUMMY0 1920x1080+0+0", "DUMMY1 1280x1024+1920+0"}));
    EXPECT_EQ(SavedBytes("DUMMY0"), "");
}

TEST_F(XModes, OriginalComesBackFromTheStoreAfterARestart) {
    // The host that set the mode ends without restoring it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(SetTemporaryDisplayMode(dummy0_, 1024, 768) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ListMonitors(), (Monitors{"DUMMY0 1024x768+0+0", "DUMMY1 1280x1024+1024+0"}));
    // The next one repairs the monitor from what the first one stored.
    ASSERT_TRUE(RestoreTemporaryDisplayModes(dummy0_));
    EXPECT_EQ(ListMonitors(), (Monitors{"DUMMY0 1920x1080+0+0", "DUMMY1 1280x1024+1920+0"}));
}

}  // namespace
}  // namespace marlune
