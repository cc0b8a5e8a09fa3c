#include "clipboard/virtual/file_list.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/testing/temp_dir.h"

namespace marlune {
namespace {

using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

FileListCheck Check(const std::string& items, uint64_t total,
                    std::vector<VirtualFileItem>* out = nullptr) {
    JsonValue v = ParseJson(items);
    std::vector<VirtualFileItem> got;
    FileListCheck r = ValidateFileList(v, total, got);
    if (out != nullptr) {
        *out = got;
    }
    if (!r.ok()) {
        EXPECT_TRUE(got.empty()) << items;
    }
    return r;
}

std::string File(const std::string& rel, uint64_t size) {
    return R"({"rel":")" + rel + R"(","size":)" + std::to_string(size) + "}";
}
std::string Dir(const std::string& rel) {
    return R"({"rel":")" + rel + R"(","dir":true})";
}

TEST(FileList, ValidationTable) {
    const std::string a200(200, 'a');
    struct Case {
        std::string items;
        uint64_t total;
        int status;
        const char* code;
        const char* message;
    } cases[] = {
        {"{}", 0, 400, "bad-list", "elenco assente o vuoto"},
        {"[]", 0, 400, "bad-list", "elenco assente o vuoto"},
        {"[" + File("a", 1) + "]", 8589934593ull, 413, "too-large", "totale oltre il limite"},
        {"[1]", 0, 400, "bad-list", "voce non valida"},
        {R"([{"size":1}])", 1, 400, "bad-list", "rel mancante"},
        {R"([{"rel":3,"size":1}])", 1, 400, "bad-list", "rel mancante"},
        {R"([{"rel":"a","dir":"yes"}])", 0, 400, "bad-list", "dir non valido"},
        {R"([{"rel":"a"}])", 0, 400, "bad-list", "size mancante o negativa"},
        {R"([{"rel":"a","size":-1}])", 0, 400, "bad-list", "size mancante o negativa"},
        {R"([{"rel":"a","size":1.5}])", 0, 400, "bad-list", "size mancante o negativa"},
        {R"([{"rel":"a","size":1,"mtime":"now"}])", 1, 400, "bad-list", "mtime non valido"},
        {R"([{"rel":"a","size":1,"mtime":1.5}])", 1, 400, "bad-list", "mtime non valido"},
        {R"([{"rel":"a\\b","size":1}])", 1, 400, "bad-path", "separatore non valido"},
        {"[" + File("../a", 1) + "]", 1, 400, "bad-path", "percorso non valido"},
        {"[" + File("/a", 1) + "]", 1, 400, "bad-path", "percorso non valido"},
        {"[" + File("a:b", 1) + "]", 1, 400, "bad-path", "percorso non valido"},
        {"[" + File("a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x/y/z/1/2/3/4/5/6/7", 1) + "]",
         1, 400, "bad-path", "percorso non valido"},
        {"[" + Dir(a200) + "," + File(a200 + "/" + std::string(58, 'b'), 1) + "]", 1, 0, "", ""},
        {"[" + Dir(a200) + "," + File(a200 + "/" + std::string(59, 'b'), 1) + "]", 1, 400,
         "path-too-long", "percorso oltre 259 caratteri"},
        {"[" + File("a/b.txt", 1) + "]", 1, 400, "bad-list", "cartella madre assente"},
        {"[" + File("a", 1) + "," + File("a/b.txt", 1) + "]", 2, 400, "bad-list",
         "cartella madre assente"},
        {"[" + Dir("A") + "," + File("a/b.txt", 1) + "]", 1, 0, "", ""},
        {"[" + Dir("a") + "," + File("a/B.txt", 1) + "," + File("A/b.TXT", 1) + "]", 2, 400,
         "bad-list", "voce duplicata"},
        {"[" + File("\xc3\xa9t\xc3\xa9.txt", 1) + "," + File("\xc3\x89T\xc3\x89.TXT", 1) + "]", 2,
         400, "bad-list", "voce duplicata"},
        {"[" + File("\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb", 1) + "," +
             File("\xd0\xa4\xd0\x90\xd0\x99\xd0\x9b", 1) + "]",
         2, 400, "bad-list", "voce duplicata"},
        {"[" + Dir("x") + "," + Dir("X") + "]", 0, 400, "bad-list", "voce duplicata"},
        {"[" + File("a", 5) + "," + File("b", 5) + "]", 9, 400, "bad-list",
         "total diverso dalla somma"},
        {"[" + File("a", 4294967296ull) + "," + File("b", 4294967297ull) + "]", 8589934593ull, 413,
         "too-large", "totale oltre il limite"},
        {"[" + File("a", 18446744073709551615ull) + "]", 1, 413, "too-large",
         "totale oltre il limite"},
        {"[" + File("a", 4294967296ull) + "," + File("b", 4294967296ull) + "]", 8589934592ull, 0,
         "", ""},
        {R"([{"rel":"d","dir":true,"size":-5}])", 0, 0, "", ""},
        {R"([{"rel":"f","dir":null,"size":0,"mtime":null}])", 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        FileListCheck r = Check(c.items, c.total);
        EXPECT_EQ(r.status, c.status) << c.items.substr(0, 80);
        EXPECT_EQ(r.code, c.code) << c.items.substr(0, 80);
        EXPECT_EQ(r.message, c.message) << c.items.substr(0, 80);
    }
}

// The JSON parser refuses such strings, so these items are built directly:
// the agent validates what it was handed, whoever built it.
TEST(FileList, InvalidUtf8) {
    for (const char* rel : {"a\xff.txt", "a\xc0\xaf", "\xed\xa0\x80", "cut\xe2\x82"}) {
        JsonValue items = JsonMakeArray();
        JsonRef item = JsonPushObject(items);
        JsonSetString(item, "rel", std::string(rel));
        JsonSetInt(item, "size", 1);
        std::vector<VirtualFileItem> out;
        FileListCheck r = ValidateFileList(items, 1, out);
        EXPECT_EQ(r.status, 400) << rel;
        EXPECT_EQ(r.code, "bad-path") << rel;
        EXPECT_EQ(r.message, "UTF-8 non valido") << rel;
        EXPECT_TRUE(out.empty());
    }
}

TEST(FileList, ItemCountLimit) {
    auto list = [](size_t n) {
        std::string items = "[";
        for (size_t i = 0; i < n; ++i) {
            items += (i ? "," : "") + File("f" + std::to_string(i), 0);
        }
        return items + "]";
    };
    EXPECT_TRUE(Check(list(5000), 0).ok());
    FileListCheck r = Check(list(5001), 0);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.message, "troppe voci");
}

TEST(FileList, ValidItemsAndTheirJson) {
    std::vector<VirtualFileItem> items;
    ASSERT_TRUE(
        Check(R"([{"rel":"d","dir":true,"size":7},{"rel":"d/f","size":3,"mtime":-9}])", 3, &items)
            .ok());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (VirtualFileItem{"d", true, 0, 0}));
    EXPECT_EQ(items[1], (VirtualFileItem{"d/f", false, 3, -9}));
    EXPECT_EQ(JsonToString(FileListToJson(items), false),
              R"([{"rel":"d","dir":true,"size":0,"mtime":0},)"
              R"({"rel":"d/f","dir":false,"size":3,"mtime":-9}])");
    JsonValue sized = ParseJson(R"([{"size":3},{"dir":true,"size":9},{"size":4}])");
    EXPECT_EQ(SumOfItemSizes(sized), 7u);
    JsonValue over = ParseJson(R"([{"size":8589934592},{"size":1}])");
    EXPECT_EQ(SumOfItemSizes(over), kMaxVirtualTotalBytes + 1);
}

TEST(FileList, CaseFolding) {
    EXPECT_EQ(FoldPathCase(u"a\\B\u00e9\u00ff\u0101\u013a\u03c2\u0449\u0451\u0561\uff41"),
              u"A\\B\u00c9\u0178\u0100\u0139\u03a3\u0429\u0401\u0531\uff21");
    EXPECT_EQ(FoldPathCase(u"\u00f7\u00df1_"), u"\u00f7\u00df1_");
}

TEST(FileList, FileTimes) {
    EXPECT_EQ(UnixToFileTime(0), 116444736000000000ull);
    EXPECT_EQ(UnixToFileTime(-1), 116444736000000000ull);
    EXPECT_EQ(UnixToFileTime(253402300799), 2650467743990000000ull);
    EXPECT_EQ(UnixToFileTime(INT64_MAX), 2650467743990000000ull);
}

TEST(FileList, DescriptorReadByAnIndependentReader) {
    std::vector<VirtualFileItem> items = {
        {"cartella", true, 0, 1700000000},
        {"cartella/\xc3\xa9t\xc3\xa9 \xf0\x9f\x93\x84.txt", false, 6442450945ull, -1},
        {"vuoto", false, 0, 253402300800},
    };
    const std::string d = BuildFileGroupDescriptor(items);
    ASSERT_EQ(d.size(), 4 + 3 * kFileDescriptorBytes);
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir / "fgd", d));
    const std::string out =
        RunCommand("python3 " MARLUNE_SOURCE_DIR "/tests/clipboard/virtual/descriptor_reader.py " +
                   dir / "fgd");
    EXPECT_EQ(out,
              "3\n"
              "0x4064\t0x10\t133444736000000000\t0\tcartella\n"
              "0x4064\t0x80\t116444736000000000\t6442450945\tcartella\\\xc3\xa9t\xc3\xa9 "
              "\xf0\x9f\x93\x84.txt\n"
              "0x4064\t0x80\t2650467743990000000\t0\tvuoto\n");
}

TEST(FileList, DescriptorRefusals) {
    EXPECT_TRUE(BuildFileGroupDescriptor({}).empty());
    EXPECT_TRUE(BuildFileGroupDescriptor({{"a\xff", false, 1, 0}}).empty());
    EXPECT_TRUE(BuildFileGroupDescriptor({{std::string(260, 'a'), false, 1, 0}}).empty());
    std::vector<VirtualFileItem> many(5001, {"a", false, 0, 0});
    EXPECT_TRUE(BuildFileGroupDescriptor(many).empty());
    many.pop_back();
    EXPECT_EQ(BuildFileGroupDescriptor(many).size(), 4 + 5000 * kFileDescriptorBytes);
}

}  // namespace
}  // namespace marlune
