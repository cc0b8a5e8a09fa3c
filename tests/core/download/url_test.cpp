#include <gtest/gtest.h>

#include <string>

#include "core/download/parsed_url.h"

namespace marlune {
namespace {

TEST(ParseUrl, SplitsHostPortAndTarget) {
    struct Case {
        std::string url;
        std::string host;
        int port;
        bool https;
        std::string path;
    } cases[] = {
        {"http://example.org", "example.org", 80, false, "/"},
        {"HTTPS://Example.org/a/b?c=d#e", "Example.org", 443, true, "/a/b?c=d#e"},
        {"https://dl.relay.example:8443/codec/lib.so", "dl.relay.example", 8443, true,
         "/codec/lib.so"},
        {"http://user:secret@127.0.0.1:81/x", "127.0.0.1", 81, false, "/x"},
        {"http://[::1]:8080/", "::1", 8080, false, "/"},
        {"http://host:/p", "host", 80, false, "/p"},
        {"http://host:0/p", "host", 80, false, "/p"},
        {"http://host?q=1", "host", 80, false, "/?q=1"},
    };
    for (const Case& c : cases) {
        const ParsedUrl url = ParseUrl(c.url);
        ASSERT_TRUE(url.valid) << c.url;
        EXPECT_EQ(url.host, c.host) << c.url;
        EXPECT_EQ(url.port, c.port) << c.url;
        EXPECT_EQ(url.https, c.https) << c.url;
        EXPECT_EQ(url.path, c.path) << c.url;
    }
}

TEST(ParseUrl, RefusesWhatCannotBeRequested) {
    const std::string longHost(kMaxUrlHost + 1, 'h');
    const std::string longPath = "/" + std::string(kMaxUrlPath, 'p');
    const std::string longQuery = "?" + std::string(kMaxUrlExtra, 'q');
    const std::string cases[] = {
        "",
        "ftp://example.org/file",
        "file:///etc/passwd",
        "http:/example.org",
        "http://",
        "http://:80/",
        "http://host:65536/",
        "http://host:8o/",
        "http://host:123456/",
        "http://[::1/",
        "http://host/a b",
        "http://host/a\r\nX-Injected: 1",
        "http://" + longHost + "/",
        "http://host" + longPath,
        "http://host/" + longQuery,
    };
    for (const std::string& url : cases) {
        EXPECT_FALSE(ParseUrl(url).valid) << url;
    }
    EXPECT_TRUE(ParseUrl("http://" + std::string(kMaxUrlHost, 'h') + "/").valid);
}

TEST(ParseUrl, UrlTextRebuildsWhatIsSent) {
    EXPECT_EQ(UrlText(ParseUrl("https://u@h/x?y")), "https://h:443/x?y");
    EXPECT_EQ(UrlText(ParseUrl("http://[::1]:81")), "http://[::1]:81/");
}

}  // namespace
}  // namespace marlune
