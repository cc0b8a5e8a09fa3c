#include "apps/ui/qr_code.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "apps/ui/qr_penalty.h"
#include "tests/testing/temp_dir.h"

namespace marlune {
namespace {

constexpr int kQuiet = 4;
constexpr int kModulePixels = 4;

// The symbol as a PBM picture with its quiet zone, the way a phone would
// see it drawn.
std::string WritePicture(const uint8_t* symbol, const std::string& path) {
    const int size = QrSize(symbol);
    const int side = (size + 2 * kQuiet) * kModulePixels;
    std::string pbm = "P1\n" + std::to_string(side) + " " + std::to_string(side) + "\n";
    for (int py = 0; py < side; ++py) {
        for (int px = 0; px < side; ++px) {
            const int x = px / kModulePixels - kQuiet, y = py / kModulePixels - kQuiet;
            pbm += QrModule(symbol, x, y) ? "1 " : "0 ";
        }
        pbm += "\n";
    }
    std::ofstream(path) << pbm;
    return path;
}

// What zbarimg read, or nothing when it found no symbol.
std::optional<std::string> Decode(const std::string& path) {
    const std::string command = "zbarimg -q --raw -Sbinary '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    for (size_t n; pipe && (n = fread(buf, 1, sizeof buf, pipe)) > 0;) {
        out.append(buf, n);
    }
    if (!pipe || pclose(pipe) != 0) {
        return std::nullopt;
    }
    return out;
}

std::string Bytes(size_t length) {
    std::string data;
    const std::string sample = "https://127.0.0.1/\xC3\xA8\xE2\x80\xA6";
    for (size_t i = 0; i < length; ++i) {
        data.push_back(i % 23 == 5 ? '\0' : sample[i % sample.size()]);
    }
    return data;
}

TEST(QrCode, AnIndependentReaderDecodesEverySize) {
    testing_support::TempDir dir;
    for (size_t length : {0, 1, 17, 100, 271}) {
        const std::string data = Bytes(length);
        uint8_t symbol[kQrBufferSize];
        ASSERT_TRUE(
            EncodeQrBytes(reinterpret_cast<const uint8_t*>(data.data()), data.size(), symbol))
            << length;
        const std::string path =
            WritePicture(symbol, dir / ("qr" + std::to_string(length) + ".pbm"));
        EXPECT_EQ(Decode(path), std::optional<std::string>(data)) << length;
    }
}

TEST(QrCode, VersionAndSizeLimits) {
    uint8_t symbol[kQrBufferSize];
    ASSERT_TRUE(EncodeQrBytes(nullptr, 0, symbol));
    EXPECT_EQ(QrSize(symbol), 21);
    const std::string max = Bytes(271);
    ASSERT_TRUE(EncodeQrBytes(reinterpret_cast<const uint8_t*>(max.data()), 271, symbol));
    EXPECT_EQ(QrSize(symbol), 57);
    const std::string over = Bytes(272);
    EXPECT_FALSE(EncodeQrBytes(reinterpret_cast<const uint8_t*>(over.data()), 272, symbol));
    EXPECT_EQ(symbol[0], 0);
    EXPECT_FALSE(EncodeQrBytes(nullptr, 3, symbol));
    EXPECT_FALSE(EncodeQrBytes(reinterpret_cast<const uint8_t*>(max.data()), 1, nullptr));
}

// The format bits beside the top-left finder say the level: an empty input
// is stored at level H (code 2), 271 bytes at level L (code 1).
int LevelCode(const uint8_t* symbol) {
    int bits = 0;
    for (int i = 0; i <= 5; ++i) {
        bits |= QrModule(symbol, 8, i) << i;
    }
    bits |= QrModule(symbol, 8, 7) << 6;
    bits |= QrModule(symbol, 8, 8) << 7;
    bits |= QrModule(symbol, 7, 8) << 8;
    for (int i = 9; i < 15; ++i) {
        bits |= QrModule(symbol, 14 - i, 8) << i;
    }
    return ((bits ^ 0x5412) >> 13) & 3;
}

TEST(QrCode, LevelIsTheHighestThatFits) {
    uint8_t symbol[kQrBufferSize];
    ASSERT_TRUE(EncodeQrBytes(nullptr, 0, symbol));
    EXPECT_EQ(LevelCode(symbol), 2);
    const std::string max = Bytes(271);
    ASSERT_TRUE(EncodeQrBytes(reinterpret_cast<const uint8_t*>(max.data()), 271, symbol));
    EXPECT_EQ(LevelCode(symbol), 1);
}

TEST(QrCode, ReadersRefuseBadBuffersAndOutsideModules) {
    uint8_t symbol[kQrBufferSize] = {};
    EXPECT_EQ(QrSize(nullptr), 0);
    EXPECT_FALSE(QrModule(nullptr, 0, 0));
    symbol[0] = 58;
    symbol[1] = 0xFF;
    EXPECT_EQ(QrSize(symbol), 0);
    EXPECT_FALSE(QrModule(symbol, 0, 0));
    ASSERT_TRUE(EncodeQrBytes(nullptr, 0, symbol));
    EXPECT_TRUE(QrModule(symbol, 0, 0));       // a finder's corner
    EXPECT_TRUE(QrModule(symbol, 8, 21 - 8));  // the module that is always dark
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {21, 0}, {0, 21}}) {
        EXPECT_FALSE(QrModule(symbol, x, y)) << x << "," << y;
    }
}

QrGrid Row(const std::string& modules) {
    QrGrid grid{static_cast<int>(modules.size()), 1, {}};
    for (char c : modules) {
        grid.dark.push_back(c == '1');
    }
    return grid;
}

TEST(QrPenalty, RuleFixtures) {
    EXPECT_EQ(QrRunPenalty(Row("1111111")), 5);
    EXPECT_EQ(QrRunPenalty(Row("0111110")), 3);
    EXPECT_EQ(QrRunPenalty(Row("1111011110")), 0);
    EXPECT_EQ(QrBlockPenalty(QrGrid{2, 2, {1, 1, 1, 1}}), 3);
    EXPECT_EQ(QrBlockPenalty(QrGrid{3, 2, {0, 0, 0, 0, 0, 0}}), 6);
    EXPECT_EQ(QrBlockPenalty(QrGrid{2, 2, {1, 0, 1, 1}}), 0);
    // Light on one side only (one light module, then a dark one, before it).
    EXPECT_EQ(QrFinderPenalty(Row("1010111010000")), 40);
    EXPECT_EQ(QrFinderPenalty(Row("1010111010001")), 0);
    EXPECT_EQ(QrFinderPenalty(Row("10100110111111001100")), 0);
    // Both sides light: the pattern counts once for each side.
    EXPECT_EQ(QrFinderPenalty(Row("00001011101")), 80);
    EXPECT_EQ(QrBalancePenalty(QrGrid{2, 2, {1, 1, 0, 0}}), -10);
    EXPECT_EQ(QrBalancePenalty(QrGrid{2, 2, {1, 1, 1, 0}}), 40);
    EXPECT_EQ(QrBalancePenalty(QrGrid{1, 1, {1}}), 90);
}

}  // namespace
}  // namespace marlune
