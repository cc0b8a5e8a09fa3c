#include "platform/clipboard/file_uris.h"

#include <gtest/gtest.h>

namespace marlune::platform {
namespace {

TEST(FileUris, RoundTripAndForeignEntries) {
    const std::vector<std::string> paths = {"/home/u/a b.txt", "/tmp/ü%#?.png", "/x"};
    EXPECT_EQ(FileUri("/home/u/a b.txt"), "file:///home/u/a%20b.txt");
    EXPECT_EQ(PathsFromUriList(UriListText(paths)), paths);
    EXPECT_EQ(PathsFromUriList(GnomeCopiedFilesText(paths)), paths);
    EXPECT_EQ(GnomeCopiedFilesText({"/a"}), "copy\nfile:///a");
    EXPECT_EQ(PathsFromUriList("# comment\r\nhttp://example.test/x\r\nfile://otherhost/etc/"
                               "passwd\r\nfile:///bad%zz\r\nfile:///nul%00x\r\n"
                               "file://localhost/ok\r\nrelative\r\n"),
              std::vector<std::string>{"/ok"});
}

}  // namespace
}  // namespace marlune::platform
