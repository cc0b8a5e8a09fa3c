#pragma once
// What a test's vdd_release_server.py was asked so far.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json_value.h"
#include "tests/testing/temp_dir.h"

namespace marlune::testing_support {

// The request paths in order; each must have come with the installer's
// User-Agent. origin is the server's "https://127.0.0.1:PORT".
inline std::vector<std::string> VddReleaseRequests(const std::string& origin) {
    JsonValue log = ParseJson(RunCommand("curl -sk '" + origin + "/_log'"));
    std::vector<std::string> paths;
    for (size_t i = 0; i < JsonElementCount(log); ++i) {
        JsonRef item = JsonItemAt(log, i);
        EXPECT_EQ(JsonGetString(item, "userAgent", ""), "Marlune-VDD/1.0");
        paths.push_back(JsonGetString(item, "path", ""));
    }
    return paths;
}

}  // namespace marlune::testing_support
