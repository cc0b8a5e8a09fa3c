// The display routes on the real Direct listener with curl, viewer sessions
// over the fake world whose notices are recorded, and the displays of a
// pretend PC behind the display services.

#include "host/api/display_routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "displays/virtual_display.h"
#include "tests/host/api/api_fixture.h"

namespace marlune::test {
namespace {

// The message Told looks for. It is compared as a whole, so a message that merely contains this
// text does not count.
constexpr char kChanged[] = "display-configuration-changed";

// Runs the session and display routes against displays_, which the service lambdas change as a
// real PC would, and notes their calls in calls_. The lambdas can run on server threads while the
// test thread looks on, so both lists are reached under pcMutex_ and the switches are atomics. The
// error texts are plain strings that the tests set only while no request is running.
class DisplayRoutes : public ApiFixture {
  protected:
    // The base set-up has to come first: the makeSession wrapper at the end captures what is in
    // state_ at that moment.
    void SetUp() override {
        ApiFixture::SetUp();
        state_.displayList = [this] {
            std::lock_guard<std::mutex> lock(pcMutex_);
            return displays_;
        };
        DisplayServices& s = state_.displays;
        // Fills one object for one display. The tests compare whole bodies as text, so the order
        // id, width, height, x is part of what they expect.
        s.listDisplaysJson = [](JsonRef o, const DisplayInfo& d) {
            JsonSetString(o, "id", d.id);
            JsonSetInt(o, "width", d.rect.Width());
            JsonSetInt(o, "height", d.rect.Height());
            JsonSetInt(o, "x", d.rect.left);
        };
        s.listDisplayModesJson = [](JsonRef a, const DisplayInfo& d) -> platform::Result<void> {
            // DISPLAY2 is listed but cannot give its modes. The error carries no text, so the
            // sentence the client gets has to come from the route.
            if (d.id == "DISPLAY2")
                return platform::Error{};
            JsonRef m = JsonPushObject(a);
            JsonSetInt(m, "width", 1280);
            JsonSetInt(m, "height", 720);
            return {};
        };
        // Recognised by the device name \\.\DISPLAY3, not by the id DISPLAY3 that the URLs use.
        s.isVddDisplay = [](const std::string& name) { return name == "\\\\.\\DISPLAY3"; };
        s.vddDriverPresent = [this] { return driverPresent_.load(); };
        s.processElevated = [this] { return elevated_.load(); };
        s.vddInstall = [this](int w, int h) -> platform::Result<void> {
            // Recorded before the error check, so a refused install shows up in calls_ as well.
            Record("install " + std::to_string(w) + "x" + std::to_string(h));
            if (!installError_.empty())
                return platform::Error{installError_};
            // From here on vddDriverPresent answers true, which is why CreateTable sets the flag
            // again for each row.
            driverPresent_ = true;
            return {};
        };
        s.vddSetMode = [this](int w, int h, bool hiDpi) -> platform::Result<void> {
            Record("vdd " + std::to_string(w) + "x" + std::to_string(h) + (hiDpi ? " hiDPI" : ""));
            if (!vddOk_)
                return platform::Error{vddError_};
            // Record keeps the size as requested, the rectangle gets the size the driver would
            // show. For 641x1080 the call reads "vdd 641x1080", yet DISPLAY3 spans 3200 to 3840,
            // which is 640 wide.
            const VddModeSize size = VddRequestedSize(w, h, hiDpi);
            // Adds DISPLAY3 if a removal took it away; otherwise only its rectangle changes.
            SetRect("DISPLAY3", {3200, 0, 3200 + size.width, size.height});
            return {};
        };
        s.vddRemoveDisplay = [this]() -> platform::Result<void> {
            // Record locks pcMutex_ and lets it go before the next line locks it again. Calling it
            // under the lock would deadlock, since the mutex is not recursive.
            Record("remove");
            std::lock_guard<std::mutex> lock(pcMutex_);
            displays_.erase(std::remove_if(displays_.begin(), displays_.end(),
                                           [](const DisplayInfo& d) { return d.id == "DISPLAY3"; }),
                            displays_.end());
            return {};
        };
        s.setTemporaryDisplayMode = [this](const DisplayInfo& d, int w,
                                           int h) -> platform::Result<void> {
            Record("mode " + d.id + " " + std::to_string(w) + "x" + std::to_string(h));
            if (modeDelayMs_ > 0) {
                // Raised before the sleep, so a test that sees it knows the mode change is under
                // way. The sleep holds no lock of this fixture, and other requests can still list
                // the displays.
                modeStarted_ = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(modeDelayMs_));
            }
            if (!modeOk_)
                return platform::Error{modeError_};
            Resize(d.id, w, h);
            // Numbered after Resize, so the number stands for a finished change. A refused change
            // leaves modeDone_ as it was.
            modeDone_ = ++sequence_;
            return {};
        };
        // Only notes the call and gives the answer set by the test; no rectangle goes back to an
        // earlier size.
        s.restoreTemporaryDisplayModes = [this](const DisplayInfo& d) {
            Record("restore " + d.id);
            return restoreOk_.load();
        };
        // The old factory is copied out first. A wrapper that called state_.makeSession instead
        // would call itself without end.
        auto make = state_.makeSession;
        state_.makeSession = [this, make](const DisplayInfo& d, int fps, int bitrate, bool cursor) {
            // Numbered before the session is built. With the shared counter, sessionMade_ above
            // modeDone_ means that building began after the mode change had ended.
            sessionMade_ = ++sequence_;
            return make(d, fps, bitrate, cursor);
        };
        // Not in the list yet, so SetRect appends it behind DISPLAY1 and DISPLAY2. Later tests
        // count on that place when they use pop_back or resize(2).
        SetRect("DISPLAY3", {3200, 0, 4480, 720});
    }

    void RegisterRoutes(HttpServer& server, bool direct) override {
        RegisterSessionRoutes(server, direct, state_);
        // managed_ is passed as a function, not as a value, so a test can switch it while the
        // server runs.
        RegisterDisplayRoutes(server, direct, state_, [this] { return managed_.load(); });
    }

    void Record(const std::string& call) {
        std::lock_guard<std::mutex> lock(pcMutex_);
        calls_.push_back(call);
    }
    // Hands over the calls and empties the list in one step under the lock, so each check sees
    // only what happened since the previous one. Calling it for nothing else than to clear the
    // list is fine too.
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(pcMutex_);
        std::vector<std::string> out;
        std::swap(out, calls_);
        return out;
    }
    // Replaces the rectangle of a known id and appends a new display for an unknown one, so an id
    // never appears twice.
    void SetRect(const std::string& id, DisplayRect rect) {
        std::lock_guard<std::mutex> lock(pcMutex_);
        for (auto& d : displays_) {
            if (d.id == id) {
                d.rect = rect;
                return;
            }
        }
        displays_.push_back(TestDisplay(id, rect));
    }
    // A monitor's new size; those to its right move with its edge.
    void Resize(const std::string& id, int w, int h) {
        std::lock_guard<std::mutex> lock(pcMutex_);
        for (auto& d : displays_) {
            if (d.id != id)
                continue;
            // The old right edge and the width difference are taken before the rectangle changes,
            // since the loop below needs the old edge. DISPLAY1 going from 1920 to 1280 wide gives
            // dw = -640, and DISPLAY2 moves from 1920 to 1280.
            const int right = d.rect.right, dw = w - d.rect.Width();
            d.rect.right = d.rect.left + w;
            d.rect.bottom = d.rect.top + h;
            for (auto& other : displays_) {
                // The changed display is in this loop too but stays put, as its left lies below
                // its old right edge. When DISPLAY2 shrinks from 1280 to 1024, DISPLAY3 goes from
                // 3200 to 2944.
                if (other.rect.left >= right) {
                    other.rect.left += dw;
                    other.rect.right += dw;
                }
            }
            return;
        }
    }

    // A viewer session on the display from the source address, its text
    // channel open; its id and its peer.
    std::pair<std::string, std::shared_ptr<FakePeerState>> Viewer(const std::string& display,
                                                                  const std::string& source) {
        // The offer adds its peer at the end of env_->peers and the return line takes the last
        // one, so viewers have to be made one after the other.
        CurlResult r = Call("POST", "/api/offer", OfferBody("", display), source);
        EXPECT_EQ(r.status, 200) << r.body;
        const std::string id = JsonGetString(ParseJson(r.body), "sessionID", "");
        return {id, OpenPeer(env_->peers.size() - 1)};
    }
    // Counts over the whole life of the peer. A second notice makes it 2, so later checks in a
    // test include the earlier notices.
    static int Told(const std::shared_ptr<FakePeerState>& peer) {
        const auto sent = peer->sent();
        return static_cast<int>(std::count(sent.begin(), sent.end(), kChanged));
    }

    // Guards calls_ and displays_. Record, Calls, SetRect and Resize lock it themselves, so none
    // of them may be called with it held.
    std::mutex pcMutex_;
    std::vector<std::string> calls_;
    std::atomic<bool> managed_{true};
    std::atomic<bool> driverPresent_{true};
    std::atomic<bool> elevated_{false};
    std::string installError_;
    std::atomic<bool> vddOk_{true};
    std::string vddError_;
    std::atomic<bool> modeOk_{true};
    std::string modeError_;
    std::atomic<bool> restoreOk_{true};
    std::atomic<int> modeDelayMs_{0};
    std::atomic<bool> modeStarted_{false};
    // Shared by modeDone_ and sessionMade_, which makes their numbers comparable; 0 in either
    // means that it has not happened.
    std::atomic<int> sequence_{0};
    std::atomic<int> modeDone_{0};
    std::atomic<int> sessionMade_{0};
};

// The rows run in order on one server, and DISPLAY3 keeps the size of the row before; each row
// that succeeds sets it anew. In the row 3000 wide with hiDPI the missing height becomes 1080, the
// driver is installed for 5120x2160, and the mode call still gets 3000x1080 with the hiDPI flag.
TEST_F(DisplayRoutes, CreateTable) {
    struct Case {
        const char* name;
        std::string body;
        bool driver, elevated;
        int status;
        std::string answer;
        // The exact service calls in order. An empty list means the request was refused before the
        // driver was touched.
        std::vector<std::string> calls;
    } cases[] = {
        {"empty object",
         "{}",
         true,
         false,
         200,
         R"({"id":"DISPLAY3","width":1920,"height":1080,"x":3200})",
         {"vdd 1920x1080"}},
        {"hiDPI",
         R"({"hiDPI":true})",
         true,
         false,
         200,
         R"({"id":"DISPLAY3","width":3840,"height":2160,"x":3200})",
         {"vdd 1920x1080 hiDPI"}},
        {"nulls",
         R"({"width":null,"height":null})",
         true,
         false,
         200,
         R"({"id":"DISPLAY3","width":1920,"height":1080,"x":3200})",
         {"vdd 1920x1080"}},
        {"no driver, hiDPI, elevated",
         R"({"hiDPI":true})",
         false,
         true,
         200,
         R"({"id":"DISPLAY3","width":3840,"height":2160,"x":3200})",
         {"install 3840x2160", "vdd 1920x1080 hiDPI"}},
        {"no driver, 3000 wide with hiDPI",
         R"({"width":3000,"hiDPI":true})",
         false,
         true,
         200,
         R"({"id":"DISPLAY3","width":5120,"height":2160,"x":3200})",
         {"install 5120x2160", "vdd 3000x1080 hiDPI"}},
        {"no driver, 641 wide",
         R"({"width":641})",
         false,
         true,
         200,
         R"({"id":"DISPLAY3","width":640,"height":1080,"x":3200})",
         {"install 640x1080", "vdd 641x1080"}},
        {"639 wide",
         R"({"width":639})",
         true,
         false,
         400,
         R"({"error":"Invalid display dimensions"})",
         {}},
        {"32769 high",
         R"({"height":32769})",
         true,
         false,
         400,
         R"({"error":"Invalid display dimensions"})",
         {}},
        {"width as text",
         R"({"width":"1920"})",
         true,
         false,
         400,
         R"({"error":"Invalid display dimensions"})",
         {}},
        {"not elevated, no driver",
         "{}",
         false,
         false,
         412,
         R"({"error":"Virtual Display Driver is not installed. Click Add Virtual Display in the )"
         R"(Marlune panel on Windows to install it in one click.","code":"vdd-not-installed"})",
         {}},
        {"not an object",
         "[]",
         true,
         false,
         400,
         R"({"error":"Expected a virtual display request"})",
         {}},
        {"not JSON", "{", true, false, 400, R"({"error":"Invalid JSON body"})", {}},
    };
    for (const auto& c : cases) {
        driverPresent_ = c.driver;
        elevated_ = c.elevated;
        CurlResult r = Call("POST", "/api/displays", c.body);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, c.answer) << c.name;
        // Also empties the list, so the next row starts without calls.
        EXPECT_EQ(Calls(), c.calls) << c.name;
    }
}

// Fails one stage after the other: the install, the mode change, the search for the new display,
// and last the switch for the whole feature.
TEST_F(DisplayRoutes, CreateFailures) {
    // Both settings are needed to reach vddInstall: with the driver present it is skipped, and
    // without elevation the answer is 412.
    driverPresent_ = false;
    elevated_ = true;
    installError_ = "Administrator privileges required.";
    EXPECT_EQ(Call("POST", "/api/displays", "{}").body,
              R"({"error":"Administrator privileges required."})");
    driverPresent_ = true;
    vddOk_ = false;
    // With no text from the driver the route answers its own sentence, where the install error
    // above was passed on word for word.
    vddError_ = "";
    CurlResult r = Call("POST", "/api/displays", "{}");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"Could not create virtual display."})");
    vddOk_ = true;
    // The mode call succeeds now, but no display counts as virtual, so the route has nothing to
    // answer with.
    state_.displays.isVddDisplay = [](const std::string&) { return false; };
    EXPECT_EQ(Call("POST", "/api/displays", "{}").body,
              R"({"error":"The virtual display is unavailable."})");
    managed_ = false;
    r = Call("POST", "/api/displays", "{}");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"error":"Virtual displays unavailable"})");
}

TEST_F(DisplayRoutes, ModesOfADisplay) {
    CurlResult r = Call("GET", "/api/displays/DISPLAY1/modes");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"([{"width":1280,"height":720}])");
    // HEAD with curl's own HEAD, which reads no body.
    CurlResult head =
        Curl("-I -H " + Quote("Origin: http://127.0.0.1:" + std::to_string(directPort_)) + " -H " +
             Quote("Cookie: lv_direct=" + cookie_) + " " +
             Quote(DirectUrl("/api/displays/DISPLAY1/modes")));
    EXPECT_EQ(head.status, 200);
    // "virtual" in the path stands for the display that isVddDisplay recognises, here DISPLAY3.
    EXPECT_EQ(Call("GET", "/api/displays/virtual/modes").status, 200);
    // A listed display whose modes cannot be read gives 400, an id that is not in the list gives
    // 404.
    r = Call("GET", "/api/displays/DISPLAY2/modes");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"Display is no longer available"})");
    r = Call("GET", "/api/displays/DISPLAY9/modes");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"error":"Display unavailable"})");
    managed_ = false;
    EXPECT_EQ(Call("GET", "/api/displays/DISPLAY1/modes").body,
              R"({"error":"Physical display modes unavailable"})");
}

TEST_F(DisplayRoutes, ModeChangeTellsOnlyTheSessionsWhoseDisplayMoved) {
    // Each viewer has its own source address, because the route uses the address together with the
    // sessionID to tell who is asking.
    auto [mine, myPeer] = Viewer("DISPLAY1", "127.0.0.2");
    auto [left, leftPeer] = Viewer("DISPLAY1", "127.0.0.3");
    auto [right, rightPeer] = Viewer("DISPLAY2", "127.0.0.4");
    // The rightmost display changes: nothing else moves; its own viewer is
    // told, the requester (on another display here) is not.
    CurlResult r = Call("POST", "/api/displays/DISPLAY2/mode",
                        R"({"width":1024,"height":768,"sessionID":")" + mine + "\"}", "127.0.0.2");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"id":"DISPLAY2","width":1024,"height":768,"x":1920})");
    EXPECT_EQ(Calls(), (std::vector<std::string>{"mode DISPLAY2 1024x768"}));
    EXPECT_EQ(Told(rightPeer), 1);
    EXPECT_EQ(Told(leftPeer), 0);
    EXPECT_EQ(Told(myPeer), 0);
    {
        // Server threads use displayRestore too, so it is read under the state's mutex. After a
        // successful change a restore is pending, while since has no value yet.
        std::lock_guard<std::mutex> lock(state_.mutex);
        EXPECT_TRUE(state_.displayRestore.pending);
        EXPECT_FALSE(state_.displayRestore.since.has_value());
    }
    // The first display changes (hiDPI doubles): the one to its right moves.
    // The requester's own session is never told; a sessionID from another
    // address is not the requester's.
    r = Call("POST", "/api/displays/DISPLAY1/mode",
             R"({"width":640,"height":360,"hiDPI":true,"sessionID":")" + mine + "\"}", "127.0.0.2");
    // 640x360 doubled gives 1280x720. DISPLAY1 loses 640 pixels of width, so DISPLAY2 moves from
    // 1920 to 1280 and its viewer gets a second notice though its size stayed the same.
    EXPECT_EQ(r.body, R"({"id":"DISPLAY1","width":1280,"height":720,"x":0})");
    EXPECT_EQ(Told(myPeer), 0);
    EXPECT_EQ(Told(leftPeer), 1);
    EXPECT_EQ(Told(rightPeer), 2);
    // The same sessionID now comes from 127.0.0.3. It does not match that address, so the session
    // counts as any other viewer and gets its first notice.
    r = Call("POST", "/api/displays/DISPLAY1/mode",
             R"({"width":1920,"height":1080,"sessionID":")" + mine + "\"}", "127.0.0.3");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(Told(myPeer), 1);
}

// For a physical display a refusal without text becomes 422 with the route's sentence, and one
// with text becomes 400. A virtual display answers 422 either way, with the driver's text if there
// is one.
TEST_F(DisplayRoutes, ModeChangeErrors) {
    struct Case {
        const char* name;
        std::string path, body;
        // Runs after the switches are back to true, so a row only names what it breaks.
        std::function<void()> setup;
        int status;
        std::string answer;
    } cases[] = {
        {"no compatible mode", "/api/displays/DISPLAY1/mode", R"({"width":800,"height":600})",
         [this] { modeOk_ = false, modeError_ = ""; }, 422,
         R"({"error":"This monitor does not support that resolution at a compatible refresh rate."})"},
        {"display gone", "/api/displays/DISPLAY1/mode", R"({"width":800,"height":600})",
         [this] { modeOk_ = false, modeError_ = "Display is no longer available"; }, 400,
         R"({"error":"Display is no longer available"})"},
        {"zero wide", "/api/displays/DISPLAY1/mode", R"({"width":0,"height":600})", [] {}, 400,
         R"({"error":"Invalid display dimensions"})"},
        {"no height", "/api/displays/DISPLAY1/mode", R"({"width":800})", [] {}, 400,
         R"({"error":"Invalid display dimensions"})"},
        {"not an object", "/api/displays/DISPLAY1/mode", "7", [] {}, 400,
         R"({"error":"Expected a mode request"})"},
        {"restore refused", "/api/displays/DISPLAY1/mode", R"({"restore":true})",
         [this] { restoreOk_ = false; }, 422,
         R"({"error":"This monitor does not support that resolution at a compatible refresh rate."})"},
        {"virtual refused", "/api/displays/virtual/mode", R"({"width":800,"height":600})",
         [this] { vddOk_ = false, vddError_ = ""; }, 422,
         R"({"error":"Could not update virtual display mode."})"},
        {"virtual refused with a text", "/api/displays/DISPLAY3/mode",
         R"({"width":800,"height":600})",
         [this] {
             vddOk_ = false, vddError_ = "Virtual display did not appear after reloading driver.";
         },
         422, R"({"error":"Virtual display did not appear after reloading driver."})"},
        {"unknown display", "/api/displays/DISPLAY7/mode", R"({"width":800,"height":600})", [] {},
         404, R"({"error":"Display unavailable"})"},
    };
    for (const auto& c : cases) {
        // Without this a refusal would carry over into the following rows. The error texts need no
        // reset, as they are read only when a switch is false.
        modeOk_ = true;
        vddOk_ = true;
        restoreOk_ = true;
        c.setup();
        CurlResult r = Call("POST", c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, c.answer) << c.name;
    }
    // A virtual display needs nothing restored; the display that disappears
    // with its change answers "Display disconnected".
    restoreOk_ = false;
    // Drops what the table recorded, so the check for no calls covers the restore request alone.
    Calls();
    EXPECT_EQ(Call("POST", "/api/displays/virtual/mode", R"({"restore":true})").status, 200);
    EXPECT_TRUE(Calls().empty());
    vddOk_ = true;
    // Reports success but takes away the last display, DISPLAY3. The route found it before the
    // change and not after, hence "Display disconnected" and not the "Display unavailable" of an
    // unknown id.
    state_.displays.vddSetMode = [this](int, int, bool) -> platform::Result<void> {
        std::lock_guard<std::mutex> lock(pcMutex_);
        displays_.pop_back();
        return {};
    };
    CurlResult r = Call("POST", "/api/displays/DISPLAY3/mode", R"({"width":800,"height":600})");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"error":"Display disconnected"})");
}

TEST_F(DisplayRoutes, RemovalEndsTheVirtualDisplaysViewersOnly) {
    auto [onVirtual, virtualPeer] = Viewer("DISPLAY3", "127.0.0.2");
    auto [onMain, mainPeer] = Viewer("DISPLAY1", "127.0.0.3");
    // DISPLAY1 exists but is not virtual. It is refused with 404 like the unknown DISPLAY8, and
    // neither request reaches vddRemoveDisplay.
    CurlResult r = Call("DELETE", "/api/displays/DISPLAY1");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"error":"Virtual display not found."})");
    EXPECT_EQ(Call("DELETE", "/api/displays/DISPLAY8").status, 404);
    EXPECT_TRUE(Calls().empty());

    r = Call("DELETE", "/api/displays/virtual");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{}");
    EXPECT_EQ(Calls(), (std::vector<std::string>{"remove"}));
    // The viewer of the removed display gets the notice as well as losing its session. DISPLAY1
    // did not move, so its viewer hears nothing.
    EXPECT_EQ(Told(virtualPeer), 1);
    EXPECT_EQ(Told(mainPeer), 0);
    EXPECT_FALSE(SessionOf(onVirtual));
    EXPECT_TRUE(SessionOf(onMain));
    managed_ = false;
    EXPECT_EQ(Call("DELETE", "/api/displays/virtual").body,
              R"({"error":"Virtual displays unavailable"})");
}

// Removal takes every virtual display off, not only the one named: a viewer
// of another one ends too, one whose display moved is told.
TEST_F(DisplayRoutes, RemovalReachesTheViewersOfEveryVirtualDisplay) {
    SetRect("DISPLAY4", {4480, 0, 5760, 720});
    state_.displays.isVddDisplay = [](const std::string& name) {
        return name == "\\\\.\\DISPLAY3" || name == "\\\\.\\DISPLAY4";
    };
    // Takes off DISPLAY3 and DISPLAY4 at once by keeping the first two entries, then shifts
    // DISPLAY2 from 1920 to 1280 as a desktop that rearranges itself would.
    state_.displays.vddRemoveDisplay = [this]() -> platform::Result<void> {
        std::lock_guard<std::mutex> lock(pcMutex_);
        displays_.resize(2);
        displays_[1].rect = {1280, 0, 2560, 1024};
        return {};
    };
    auto [other, otherPeer] = Viewer("DISPLAY4", "127.0.0.2");
    auto [moved, movedPeer] = Viewer("DISPLAY2", "127.0.0.3");
    auto [still, stillPeer] = Viewer("DISPLAY1", "127.0.0.4");
    // Names DISPLAY3, which nobody watches here; the session that has to end is on DISPLAY4.
    EXPECT_EQ(Call("DELETE", "/api/displays/DISPLAY3").status, 200);
    EXPECT_FALSE(SessionOf(other));
    EXPECT_EQ(Told(otherPeer), 1);
    EXPECT_TRUE(SessionOf(moved));
    EXPECT_EQ(Told(movedPeer), 1);
    EXPECT_EQ(Told(stillPeer), 0);
}

TEST_F(DisplayRoutes, AnOfferDuringASlowModeChangeWaitsForIt) {
    // Long enough for the offer to arrive while the mode service still sleeps.
    modeDelayMs_ = 1500;
    auto mode = std::async(std::launch::async, [this] {
        return Call("POST", "/api/displays/DISPLAY1/mode", R"({"width":1280,"height":720})");
    });
    // Waits up to 500 times 10 ms, 5 seconds in all, so a request that never reaches the service
    // fails the test and does not hang it.
    for (int i = 0; i < 500 && !modeStarted_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(modeStarted_);
    auto offer =
        std::async(std::launch::async, [this] { return Call("POST", "/api/offer", OfferBody()); });
    EXPECT_EQ(mode.get().status, 200);
    EXPECT_EQ(offer.get().status, 200);
    EXPECT_GT(sessionMade_.load(), modeDone_.load());
    // Without this, a modeDone_ still at 0 would let the comparison above pass.
    EXPECT_GT(modeDone_.load(), 0);
}

}  // namespace
}  // namespace marlune::test
