/*
 * Runs display enumeration and its lookup functions against a scripted source, so no real adapter
 * or monitor is involved. A test fills the fake with adapters, outputs, paths or monitors, passes
 * it to the function under test and checks the resulting list or value. The cases cover ordering,
 * displays reported by two adapters, the fallback to monitors, SDR white scaling, and HDR state.
 */
#include <gtest/gtest.h>

#include "stream/displays/display_source.h"

namespace marlune {
namespace {

// A scripted set of adapters and paths.
class FakeSource : public DisplaySource {
  public:
    // Makes the adapter query fail while the other answers stay available.
    bool fail = false;
    std::vector<Adapter> adapters;
    // Pairs a device name with the LUID of the adapter that drives it.
    std::vector<std::pair<std::string, uint64_t>> paths;
    std::vector<Monitor> monitors;
    // In thousandths of 80 nits, so 1000 is a scale of 1; 0 stands for no known level.
    uint32_t whiteLevel = 0;
    std::string active;

    bool Adapters(std::vector<Adapter>* out) override {
        if (fail)
            return false;
        *out = adapters;
        return true;
    }
    std::vector<std::pair<std::string, uint64_t>> ActiveSourceAdapters() override { return paths; }
    std::vector<Monitor> Monitors() override { return monitors; }
    // Monitor 1 is primary and runs at 144 Hz. Others report 1 Hz, and the DPI is 0 for all, so
    // the caller has to fill in its own defaults.
    MonitorDetails Details(uint64_t monitor, const std::string&) override {
        return {monitor == 1, monitor == 1 ? 144 : 1, 0};
    }
    uint32_t SdrWhiteLevel(const std::string&) override { return whiteLevel; }
    std::string ActiveDisplayDeviceName() override { return active; }

    // The returned reference points into the adapters vector, and the next call may move its
    // elements. Add an adapter's outputs before adding another adapter.
    Adapter& AddAdapter(uint64_t luid, const char* name, bool software = false) {
        auto a = std::make_shared<DisplayAdapter>();
        a->luid = luid;
        a->description = name;
        a->vendorId = 0x1000 + static_cast<uint32_t>(luid);
        a->software = software;
        adapters.push_back({a, {}});
        return adapters.back();
    }
    // The output takes its LUID from the adapter, which keeps the two consistent. HDR is not set
    // here; a test that needs it builds the output by hand.
    static void AddOutput(Adapter& a, const std::string& name, DisplayRect r, uint64_t monitor,
                          bool attached = true) {
        auto o = std::make_shared<DisplayOutput>();
        o->deviceName = name;
        o->adapterLuid = a.adapter->luid;
        o->desktopRect = r;
        o->monitor = monitor;
        o->attachedToDesktop = attached;
        a.outputs.push_back(o);
    }
};

std::vector<std::string> Ids(const std::vector<DisplayInfo>& list) {
    std::vector<std::string> ids;
    for (const auto& d : list)
        ids.push_back(d.id);
    return ids;
}

// The result 0 means no usable number, so DISPLAY0 counts as unnumbered, and so does a run of
// seven digits such as X1234567.
TEST(DisplayNumber, TrailingDigitsUpToSix) {
    struct Case {
        const char* name;
        int number;
    } cases[] = {{"\\\\.\\DISPLAY1", 1},
                 {"\\\\.\\DISPLAY10", 10},
                 {"\\\\.\\DISPLAY", 0},
                 {"\\\\.\\DISPLAY0", 0},
                 {"X999999", 999999},
                 {"X1234567", 0},
                 {"", 0},
                 {"7", 7}};
    for (const auto& c : cases)
        EXPECT_EQ(DisplayNumber(c.name), c.number) << c.name;
}

// Numbers compare as numbers: DISPLAY2 comes before DISPLAY10, which a text sort would reverse.
// Names without a usable number follow in the order they were added.
TEST(EnumerateDisplays, SortedByDeviceNumberWithUnnumberedLast) {
    FakeSource src;
    auto& a = src.AddAdapter(5, "A");
    FakeSource::AddOutput(a, "\\\\.\\DISPLAY10", {0, 0, 10, 10}, 3);
    FakeSource::AddOutput(a, "\\\\.\\DISPLAYX", {0, 0, 10, 10}, 4);
    FakeSource::AddOutput(a, "\\\\.\\DISPLAY2", {0, 0, 10, 10}, 2);
    FakeSource::AddOutput(a, "\\\\.\\DISPLAY0", {0, 0, 10, 10}, 6);
    FakeSource::AddOutput(a, "\\\\.\\DISPLAY1", {0, 0, 10, 10}, 1);
    FakeSource::AddOutput(a, "\\\\.\\DISPLAY1234567", {0, 0, 10, 10}, 7);
    // Not attached to the desktop, so DISPLAY3 must be missing from the list.
    FakeSource::AddOutput(a, "\\\\.\\DISPLAY3", {0, 0, 10, 10}, 8, false);
    const auto list = EnumerateDisplays(src);
    EXPECT_EQ(Ids(list), (std::vector<std::string>{"DISPLAY1", "DISPLAY2", "DISPLAY10", "DISPLAYX",
                                                   "DISPLAY0", "DISPLAY1234567"}));
    EXPECT_TRUE(list[0].primary);
    EXPECT_EQ(list[0].refreshRate, 144);
    EXPECT_EQ(list[1].refreshRate, 60);  // 1 Hz reported: the default
    // The fake reported 0, which becomes the standard 96.
    EXPECT_EQ(list[0].dpi, 96);
    EXPECT_EQ(list[0].adapterName, "A");
    EXPECT_EQ(list[0].adapterVendorId, 0x1005u);
}

TEST(EnumerateDisplays, DisplayIsBoundToItsSourceAdapterOnce) {
    FakeSource src;
    auto& render = src.AddAdapter(1, "render");
    FakeSource::AddOutput(render, "\\\\.\\DISPLAY1", {0, 0, 100, 50}, 1);
    auto& scanout = src.AddAdapter(2, "scanout");
    // The same display again under a second adapter, spelled in lower case: names must match
    // regardless of case, or the list would hold two entries.
    FakeSource::AddOutput(scanout, "\\\\.\\display1", {0, 0, 100, 50}, 1);
    // The active path names adapter 2, which must win although adapter 1 was listed first.
    src.paths = {{"\\\\.\\DISPLAY1", 2}};
    const auto list = EnumerateDisplays(src);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].adapter->luid, 2u);
    ASSERT_TRUE(list[0].output);
    EXPECT_EQ(list[0].output->adapterLuid, 2u);
    EXPECT_EQ(list[0].adapterName, "scanout");
}

TEST(EnumerateDisplays, MonitorsStandInWhenNoOutputIsAttached) {
    FakeSource src;
    auto& a = src.AddAdapter(1, "A");
    FakeSource::AddOutput(a, "\\\\.\\DISPLAY1", {0, 0, 10, 10}, 1, false);
    // Rectangles hold edges, not sizes: {800, 0, 800, 600} has left equal to right and so no
    // width.
    src.monitors = {{1, "\\\\.\\DISPLAY1", {0, 0, 800, 600}, true},
                    {2, "\\\\.\\DISPLAY2", {800, 0, 800, 600}, false}};
    const auto list = EnumerateDisplays(src);
    ASSERT_EQ(list.size(), 1u);  // the empty rectangle is skipped
    // A monitor entry brings no adapter or output, so users of the list must expect both to be
    // null.
    EXPECT_FALSE(list[0].adapter);
    EXPECT_FALSE(list[0].output);
    EXPECT_EQ(list[0].rect, (DisplayRect{0, 0, 800, 600}));
    EXPECT_EQ(list[0].rotation, kRotationIdentity);
    // A failed adapter query gives an empty list even though the monitors are still there: the
    // fallback is for missing outputs, not for errors.
    src.fail = true;
    EXPECT_TRUE(EnumerateDisplays(src).empty());
}

TEST(SdrWhiteScale, MultipleOfEightyNitsAtLeastOne) {
    FakeSource src;
    // 2500 / 1000 = 2.5, while 800 would give 0.8 and is raised to 1.
    for (auto [level, scale] : {std::pair{0u, 1.0f}, {1000u, 1.0f}, {800u, 1.0f}, {2500u, 2.5f}}) {
        src.whiteLevel = level;
        EXPECT_FLOAT_EQ(SdrWhiteScale(src, "\\\\.\\DISPLAY1"), scale) << level;
    }
    // The source still reports 2500 from the last pass, so the 1 comes from the empty name.
    EXPECT_FLOAT_EQ(SdrWhiteScale(src, ""), 1.0f);
}

TEST(ActiveDisplayId, PlainIdOrEmpty) {
    FakeSource src;
    // The device prefix is dropped if present. A hyphen in the name leaves no valid id, and the
    // result is empty.
    for (auto [name, id] : {std::pair{"\\\\.\\DISPLAY3", "DISPLAY3"},
                            {"DISPLAY4", "DISPLAY4"},
                            {"", ""},
                            {"\\\\.\\DISP-LAY", ""}}) {
        src.active = name;
        EXPECT_EQ(ActiveDisplayId(src), id) << name;
    }
}

TEST(DisplayQueries, HdrStateAndOtherAdapter) {
    FakeSource src;
    auto& a = src.AddAdapter(1, "A");
    FakeSource::AddOutput(a, "\\\\.\\DISPLAY1", {0, 0, 10, 10}, 1);
    auto& b = src.AddAdapter(2, "B");
    auto hdr = std::make_shared<DisplayOutput>();
    hdr->deviceName = "\\\\.\\DISPLAY2";
    hdr->adapterLuid = 2;
    hdr->hdr = true;
    b.outputs.push_back(hdr);
    src.AddAdapter(3, "soft", true);
    EXPECT_TRUE(DisplayHdrState(src, 1, "\\\\.\\DISPLAY2", nullptr, false));  // found elsewhere
    // The last argument is only a default: DISPLAY1 is found and is not HDR, so the true passed
    // here is ignored.
    EXPECT_FALSE(DisplayHdrState(src, 1, "\\\\.\\DISPLAY1", nullptr, true));
    EXPECT_TRUE(DisplayHdrState(src, 1, "\\\\.\\DISPLAY9", nullptr, true));  // the default
    std::shared_ptr<const DisplayAdapter> adapter;
    std::shared_ptr<const DisplayOutput> output;
    EXPECT_TRUE(FindDisplayOnOtherAdapter(src, "\\\\.\\DISPLAY2", 1, &adapter, &output));
    EXPECT_EQ(adapter->luid, 2u);
    // DISPLAY2 exists only on adapter 2, the one excluded here, so the search finds nothing.
    EXPECT_FALSE(FindDisplayOnOtherAdapter(src, "\\\\.\\DISPLAY2", 2, &adapter, &output));
    EXPECT_FALSE(FindAdapterByLuid(src, 3));  // software adapters never capture
    EXPECT_FALSE(FindOutputByName(src, 1, ""));
}

}  // namespace
}  // namespace marlune
