#pragma once
// A test X server of the tests' own (scripts/services/xorg.sh in a state
// folder of its own), for tests that kill the server under the code they
// test, as a logout does.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace marlune::testing_support {

// The server, in a state folder of its own so that it is not the shared one
// the other tests use. Run by root, or by the account given.
class PrivateXServer {
  public:
    explicit PrivateXServer(std::string account = "") : account_(std::move(account)) {
        char tmpl[] = "/tmp/lost-x-XXXXXX";
        if (mkdtemp(tmpl))
            state_ = tmpl;
    }
    ~PrivateXServer() { Stop(); }

    // Why this machine can't run one (a text for GTEST_SKIP), or null.
    static const char* WhyUnavailable() {
        if (geteuid() != 0)
            return "the test X server runs as root";
        if (access("/usr/bin/Xorg", X_OK) != 0)
            return "Xorg missing (scripts/setup installs xserver-xorg-core)";
        return nullptr;
    }

    // Its DISPLAY value, empty when it did not start.
    std::string Start() {
        if (state_.empty())
            return {};
        // Other servers on this machine (other checkouts' test servers) take
        // the lowest free display number, so once this one is killed the
        // next of them to start would get its number, and the test's last
        // check would reach that server. A number far above theirs, spread
        // by process id, stays free; a taken one is skipped.
        const int first = kFirstDisplay + static_cast<int>(getpid() % kDisplaySpread);
        for (int i = 0; i < kDisplayTries; ++i) {
            std::string display = StartOn(first + i);
            if (!display.empty())
                return display;
        }
        return {};
    }
    // Ends the server and removes its state folder.
    void Stop() {
        if (!state_.empty() && std::system(Command("stop").c_str()) == 0)
            state_.clear();
    }

  private:
    // The lowest-free servers hold a few numbers per checkout, far below 200;
    // 500 numbers keep two of these tests apart, 10 tries pass a few taken.
    static constexpr int kFirstDisplay = 200;
    static constexpr int kDisplaySpread = 500;
    static constexpr int kDisplayTries = 10;

    std::string StartOn(int number) {
        const std::string command =
            "MARLUNE_XORG_DISPLAY=" + std::to_string(number) + " " + Command("start");
        FILE* f = popen(command.c_str(), "r");
        if (!f)
            return {};
        char line[64] = {};
        const bool read = fgets(line, sizeof line, f) != nullptr;
        pclose(f);
        std::string out = read ? line : "";
        if (out.rfind("DISPLAY=", 0) != 0)
            return {};
        out = out.substr(8);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }

    std::string Command(const char* verb) const {
        return "MARLUNE_XORG_STATE='" + state_ + "' MARLUNE_XORG_USER='" + account_ +
               "' '" MARLUNE_SOURCE_DIR "/scripts/services/xorg.sh' " + verb + " 2>/dev/null";
    }
    std::string account_;
    std::string state_;
};

}  // namespace marlune::testing_support
