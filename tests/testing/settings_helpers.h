#pragma once
// Settings that several test suites put in place.

#include <filesystem>
#include <string>

#include "core/json/json_value.h"
#include "core/settings/settings_store.h"
#include "tests/testing/temp_dir.h"

namespace marlune {

namespace testing_support {

// Writes a settings file's text as it stands (damaged text included).
inline bool WriteSettingsText(const std::string& path, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    return WriteFile(path, text);
}

// Makes console tickets signed by the test's key and issuer trusted.
inline bool TrustTicketKey(const std::string& publicPem, const std::string& issuer) {
    return SaveSettings([&](JsonValue& s) {
               JsonRef t = JsonSetObject(s, "consoleTicket");
               JsonSetString(t, "publicKey", publicPem);
               JsonSetString(t, "issuer", issuer);
           })
        .ok();
}

}  // namespace testing_support

}  // namespace marlune
