// The harness page in headless chromium, driven by page_driver.js.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/rtc/sdp/browser_peer.h"

namespace marlune {

class PageSession {
  public:
    // Why the browser cannot run here (empty when it can); on success this
    // process is in its own network namespace.
    static std::string Prepare() {
        std::string why = BrowserPeer::Unavailable();
        return why.empty() ? BrowserPeer::EnterNamespace() : why;
    }

    // Opens url with the extra chromium flags; empty text or an error.
    std::string Open(const std::string& url, const std::vector<std::string>& flags = {}) {
        std::vector<std::string> args = {url};
        args.insert(args.end(), flags.begin(), flags.end());
        return browser_.Start(std::string(MARLUNE_SOURCE_DIR) + "/tests/rtc/peer/page_driver.js",
                              args);
    }

    // The value of expression evaluated in the page (awaited).
    nlohmann::json Eval(const std::string& expression) {
        nlohmann::json reply = browser_.Call({{"eval", expression}});
        EXPECT_TRUE(reply.is_object() && reply.contains("value")) << reply.dump();
        return reply.is_object() && reply.contains("value") ? reply["value"] : nlohmann::json();
    }

    // The page's statistics once framesDecoded stopped moving (bounded).
    nlohmann::json SettledStats() {
        nlohmann::json stats;
        long last = -1;
        for (int i = 0; i < 20; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            stats = Eval("stats()");
            long decoded =
                stats["video"].is_object() ? stats["video"].value("framesDecoded", 0L) : 0;
            if (decoded == last) {
                break;
            }
            last = decoded;
        }
        return stats;
    }

    bool Close() { return browser_.Call({{"cmd", "close"}}).value("closed", false); }

  private:
    BrowserPeer browser_;
};

}  // namespace marlune
