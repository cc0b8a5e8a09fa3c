// The version note as readelf -n reads it, and files without one.

#include <gtest/gtest.h>

#include <sstream>

#include "tests/testing/temp_dir.h"
#include "update/version/program_version.h"

namespace marlune {
namespace {

using testing_support::RunCommand;

// The four numbers of the "Marlune" note in readelf -n's description bytes.
std::string ReadelfVersion(const std::string& path) {
    const std::string out = RunCommand("readelf -n '" + path + "'");
    const size_t owner = out.find("Marlune");
    const size_t data = out.find("description data:", owner);
    if (owner == std::string::npos || data == std::string::npos)
        return {};
    std::istringstream bytes(out.substr(data + 17));
    unsigned n[4] = {};
    for (unsigned& number : n) {
        for (int i = 0; i < 4; ++i) {
            std::string hex;
            bytes >> hex;
            number |= static_cast<unsigned>(std::stoul(hex, nullptr, 16)) << (8 * i);
        }
    }
    return std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]);
}

TEST(FileVersion, MatchesReadelf) {
    EXPECT_EQ(ReadelfVersion(VERSION_FIXTURE), "7.8.9");
    EXPECT_EQ(FileVersionText(VERSION_FIXTURE), "7.8.9");
    const std::string program = MARLUNE_BINARY_DIR "/apps/marlune";
    EXPECT_EQ(FileVersionText(program), ReadelfVersion(program));
    EXPECT_FALSE(FileVersionText(program).empty());
}

TEST(FileVersion, FilesWithoutANoteHaveNoVersion) {
    testing_support::TempDir dir;
    ASSERT_TRUE(testing_support::WriteFile(dir / "text", "not a program"));
    ASSERT_TRUE(testing_support::WriteFile(dir / "short",
                                           "\x7f"
                                           "ELF"));
    for (const std::string& path :
         {dir / "text", dir / "short", dir / "missing", std::string("/bin/true"), dir.path()})
        EXPECT_EQ(FileVersionText(path), "") << path;
    // This test program carries no note of its own.
    EXPECT_EQ(program_version(), "1.0.0");
}

}  // namespace
}  // namespace marlune
