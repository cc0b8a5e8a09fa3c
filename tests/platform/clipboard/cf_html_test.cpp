#include "platform/clipboard/cf_html.h"

#include <gtest/gtest.h>

namespace marlune::platform {
namespace {

TEST(CfHtml, OffsetsOfAFragment) {
    const std::string t = BuildCfHtml("abc");
    EXPECT_EQ(t.substr(0, 105),
              "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000146\r\n"
              "StartFragment:0000000125\r\nEndFragment:0000000128\r\n");
    EXPECT_EQ(t.substr(105), "<!--StartFragment-->abc<!--EndFragment-->");
    EXPECT_EQ(t.size(), 146u);
    EXPECT_EQ(ReadCfHtmlFragment(t), "abc");
    EXPECT_EQ(ReadCfHtmlFragment(BuildCfHtml("")), "");
}

TEST(CfHtml, ReaderRefusesWhatDoesNotFit) {
    struct Case {
        std::string text;
        std::optional<std::string> fragment;
    } cases[] = {
        {"<b>no header</b>", std::nullopt},
        {"Version:0.9\r\nStartFragment:5\r\nEndFragment:999\r\n", std::nullopt},
        {"Version:0.9\r\nStartFragment:40\r\nEndFragment:30\r\n", std::nullopt},
        {"Version:0.9\r\nStartFragment:-1\r\nEndFragment:3\r\n", std::nullopt},
        {"Version:0.9\nStartHTML:0\nEndHTML:7\n", "Version"},
        {"Version:0.9\r\nStartFragment:99999999999999999999\r\nEndFragment:1\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadCfHtmlFragment(c.text), c.fragment) << c.text;
    }
}

}  // namespace
}  // namespace marlune::platform
