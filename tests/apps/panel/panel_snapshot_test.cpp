/*
 * Checks how a status reply becomes a PanelSnapshot and how a fresh snapshot is merged with what
 * the panel already knows. The first tests parse JSON text through FromText and look at the
 * fields, including replies with missing or wrongly typed parts. The merge tests pass a fresh
 * snapshot, the current one and a PanelUpdateMemory that the merge also changes, so the order of
 * calls on one memory matters. The flag passed after the memory says whether an operation of the
 * panel is running.
 */
#include "apps/panel/panel_snapshot.h"

#include <gtest/gtest.h>

namespace marlune {
namespace {

PanelSnapshot FromText(const char* text) {
    JsonValue v = ParseJson(text);
    return PanelSnapshotFromStatus(v);
}

TEST(PanelSnapshot, ReadsTheStatusReply) {
    // The number among the displays and the string among the addresses are there to be skipped
    // without losing their neighbours.
    PanelSnapshot s = FromText(R"({
        "displays": [{"isVirtual": false, "id": "DUMMY0"}, 3, {"isVirtual": true, "id": "V1"},
                     {"isVirtual": true, "id": "V2"}],
        "virtualDisplayDriverInstalled": true,
        "direct": {"enabled": true, "lan": false, "token": "123456", "passwordSet": true,
                   "addresses": [{"interface": "eth0", "label": "LAN", "url": "http://a"},
                                 "junk",
                                 {"interface": "bridge", "label": "Web", "url": "https://b",
                                  "shareUrl": "https://b/s"}]},
        "bridge": {"enabled": true, "connected": true, "hidden": true, "id": "123456789",
                   "error": ""},
        "update": {"state": "ready", "current": "1.0.0", "available": "1.2.0", "progress": 0.5},
        "sessionControls": {"blockInput": true, "privacy": false},
        "seat": {}, "skippedUpdateVersion": "1.1.0"})");
    EXPECT_TRUE(s.ok);
    EXPECT_TRUE(s.elevated) << "a status without \"elevated\" counts as elevated";
    EXPECT_TRUE(s.virtualDisplayPresent);
    // Two displays are virtual; the first one's id is taken.
    EXPECT_EQ(s.virtualDisplayId, "V1");
    EXPECT_TRUE(s.virtualDisplayDriverInstalled);
    EXPECT_TRUE(s.directEnabled);
    ASSERT_EQ(s.addresses.size(), 1u) << "with lan false only bridge addresses stay";
    EXPECT_TRUE(s.addresses[0].isBridge);
    EXPECT_EQ(s.addresses[0].shareUrl, "https://b/s");
    EXPECT_EQ(s.pin, "123456");
    EXPECT_TRUE(s.passwordSet);
    EXPECT_TRUE(s.bridgeConnected);
    EXPECT_TRUE(s.bridgeHidden);
    EXPECT_EQ(s.bridgeId, "123456789");
    // The host's "ready" is shown as "available", so the state is mapped and not copied.
    EXPECT_EQ(s.updateState, "available");
    EXPECT_EQ(s.updateAvailable, "1.2.0");
    EXPECT_DOUBLE_EQ(s.updateProgress, 0.5);
    EXPECT_TRUE(s.blockInput);
    // An empty seat object is enough: its presence counts, not its content. In the next test a
    // seat of 1 does not count.
    EXPECT_TRUE(s.remoteSeat);
    EXPECT_EQ(s.skippedUpdateVersion, "1.1.0");
}

TEST(PanelSnapshot, MissingOrMisshapenSectionsKeepTheDefaults) {
    struct Case {
        const char* status;
        bool ok;
    } cases[] = {
        {"", false},
        {"{}", true},
        {R"({"direct": 1, "bridge": [], "update": "x", "sessionControls": null, "seat": 1,
             "displays": {"isVirtual": true}})",
         true},
    };
    // Empty text is no status, so ok is false, while "{}" is a valid one with nothing in it. In
    // the third row each section has the wrong type, and displays is an object instead of an
    // array, so its isVirtual is not read.
    for (const Case& c : cases) {
        PanelSnapshot s = FromText(c.status);
        EXPECT_EQ(s.ok, c.ok) << c.status;
        EXPECT_TRUE(s.elevated);
        EXPECT_TRUE(s.lan);
        EXPECT_EQ(s.updateState, "idle");
        EXPECT_FALSE(s.remoteSeat);
        EXPECT_FALSE(s.virtualDisplayPresent);
        EXPECT_TRUE(s.addresses.empty());
    }
    // A virtual display without an id still gets one, "virtual".
    EXPECT_EQ(FromText(R"({"displays": [{"isVirtual": true}]})").virtualDisplayId, "virtual");
}

TEST(PanelSnapshot, MergeKeepsThePanelsOwnUpdateProgress) {
    PanelSnapshot current;
    current.updateState = "downloading";
    current.updateProgress = 0.25;
    current.updateAvailable = "2.0";
    current.manualKnown = true;
    // Known with an empty text is a state of its own, distinct from not known, and the merge has
    // to carry it over.
    current.manualText = "";
    PanelUpdateMemory memory;
    memory.lastCheck = PanelUpdateCheck{};
    PanelSnapshot fresh = FromText(R"({"update": {"state": "idle"}})");

    PanelSnapshot merged = MergePanelSnapshot(FromText(R"({"update": {"state": "idle"}})"), current,
                                              memory, true, "1.0.0");
    EXPECT_EQ(merged.updateState, "downloading");
    EXPECT_DOUBLE_EQ(merged.updateProgress, 0.25);
    // The reply has no current version and the snapshot keeps that gap; only the memory takes the
    // fallback.
    EXPECT_EQ(merged.updateCurrent, "");
    EXPECT_EQ(memory.currentForTexts, "1.0.0") << "the program's version stands in";
    EXPECT_TRUE(memory.lastCheck) << "an operation running keeps the last check";
    EXPECT_TRUE(merged.manualKnown) << "a status read does not forget the check's indication";

    // The same reply and current snapshot as before, now with no operation running: the host's
    // "idle" replaces "downloading".
    merged = MergePanelSnapshot(std::move(fresh), current, memory, false, "1.0.0");
    EXPECT_EQ(merged.updateState, "idle");
    EXPECT_FALSE(memory.lastCheck) << "the host says idle: the last check is forgotten";
}

TEST(PanelSnapshot, MergeShowsTheLastCheckWhileTheHostIsUnreachable) {
    PanelUpdateMemory memory;
    PanelUpdateCheck check;
    check.available = "1.3";
    check.currentVersion = "1.2";
    memory.lastCheck = check;
    // A default snapshot has ok false and stands for a failed read. The version comes from the
    // check, "1.2", and not from the fallback "1".
    PanelSnapshot merged = MergePanelSnapshot(PanelSnapshot{}, PanelSnapshot{}, memory, false, "1");
    EXPECT_FALSE(merged.ok);
    EXPECT_EQ(merged.updateState, "available");
    EXPECT_EQ(merged.updateAvailable, "1.3");
    EXPECT_EQ(merged.updateCurrent, "1.2");

    merged = MergePanelSnapshot(PanelSnapshot{}, PanelSnapshot{}, memory, true, "1");
    EXPECT_EQ(merged.updateState, "idle") << "not while an operation of the panel runs";
}

}  // namespace
}  // namespace marlune
