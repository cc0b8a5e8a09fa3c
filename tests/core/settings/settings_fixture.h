#pragma once
// Every settings test runs with the machine and per-user folders inside a
// temporary folder, and (as root) in a pretend session of the test user.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/json/json_value.h"
#include "core/settings/settings_store.h"
#include "platform/folders/known_folders.h"
#include "tests/fakes/fake_session_provider.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_machine.h"

namespace marlune {

class SettingsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        chmod(dir_.path().c_str(), 0755);  // the test user must reach its own files
        SetSettingsDirectory("");
        user_ = testing_support::UseTestMachine(dir_.path(), 3, 3).user;
    }
    void TearDown() override {
        SetSettingsDirectory("");
        testing_support::LeaveTestMachine();
    }

    std::string MainPath() const { return dir_ / "programdata/Marlune/settings.json"; }

    // Writes the legacy per-user file as its owner would have it.
    void WriteLegacy(const std::string& text) {
        const std::string path = LegacyUserSettingsPath();
        ASSERT_FALSE(path.empty());
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(testing_support::WriteFile(path, text));
        if (geteuid() == 0 && user_) {
            for (auto p = std::filesystem::path(path); p.string().size() > dir_.path().size();
                 p = p.parent_path()) {
                ASSERT_EQ(chown(p.c_str(), user_->uid, user_->gid), 0);
            }
        }
    }

    static std::string Compact(const JsonValue& v) { return JsonToString(v, false); }

    static SettingsMutator SetKey(const std::string& key, int value) {
        return [key, value](JsonValue& s) { JsonSetInt(s, key.c_str(), value); };
    }

    testing_support::TempDir dir_;
    std::optional<platform::UserAccount> user_;
};

}  // namespace marlune
