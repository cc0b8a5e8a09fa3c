#include "service/sas/sas_policy.h"

#include <optional>

#include <gtest/gtest.h>

#include "platform/folders/known_folders.h"
#include "platform/registry/registry_store.h"
#include "tests/testing/temp_dir.h"

namespace marlune {
namespace {

class SasPolicyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, dir_.path());
    }
    void TearDown() override {
        platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, "");
    }

    static std::optional<uint32_t> Read(const char* key, const char* name) {
        uint32_t value = 0;
        if (platform::RegistryStore::Machine().GetDword(key, name, value) !=
            platform::kRegistryOk) {
            return std::nullopt;
        }
        return value;
    }
    static std::optional<uint32_t> Policy() { return Read(kSasPolicyKey, kSasPolicyValue); }
    static std::optional<uint32_t> Saved() { return Read(kSasSavedKey, kSasSavedValue); }
    static void SetPolicy(uint32_t value) {
        ASSERT_EQ(
            platform::RegistryStore::Machine().SetDword(kSasPolicyKey, kSasPolicyValue, value),
            platform::kRegistryOk);
    }

    testing_support::TempDir dir_;
};

TEST_F(SasPolicyTest, WritesSavesAndRestoresEachValue) {
    struct Row {
        std::optional<uint32_t> before;
        uint32_t written;
        std::optional<uint32_t> saved;
    } rows[] = {
        {std::nullopt, 1, kSasPolicyAbsent},
        {0, 1, 0},
        {1, 1, std::nullopt},
        {2, 3, 2},
        {3, 3, std::nullopt},
        {7, 1, 7},
    };
    for (const Row& row : rows) {
        platform::RegistryStore::Machine().DeleteValue(kSasPolicyKey, kSasPolicyValue);
        if (row.before) {
            SetPolicy(*row.before);
        }
        const std::string label = row.before ? std::to_string(*row.before) : "absent";
        EXPECT_TRUE(EnsureSasPolicy()) << label;
        EXPECT_EQ(Policy(), row.written) << label;
        EXPECT_EQ(Saved(), row.saved) << label;
        RestoreSasPolicy();
        EXPECT_EQ(Policy(), row.before) << label;
        EXPECT_EQ(Saved(), std::nullopt) << label;
    }
}

TEST_F(SasPolicyTest, TheValueFromBeforeTheFirstChangeSurvivesLaterChanges) {
    SetPolicy(0);
    ASSERT_TRUE(EnsureSasPolicy());
    SetPolicy(0);  // an administrator turns it off again
    ASSERT_TRUE(EnsureSasPolicy());
    EXPECT_EQ(Policy(), 1u);
    EXPECT_EQ(Saved(), 0u);
    RestoreSasPolicy();
    EXPECT_EQ(Policy(), 0u);
}

TEST_F(SasPolicyTest, AValueThatIsNoNumberCountsAsAbsent) {
    ASSERT_EQ(platform::RegistryStore::Machine().SetString(kSasPolicyKey, kSasPolicyValue, "1"),
              platform::kRegistryOk);
    ASSERT_TRUE(EnsureSasPolicy());
    EXPECT_EQ(Policy(), 1u);
    EXPECT_EQ(Saved(), kSasPolicyAbsent);
}

TEST_F(SasPolicyTest, RestoreWithoutASavedValueChangesNothing) {
    SetPolicy(2);
    RestoreSasPolicy();
    EXPECT_EQ(Policy(), 2u);
}

}  // namespace
}  // namespace marlune
