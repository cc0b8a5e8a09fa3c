/*
 * Checks how a Range header is turned into byte positions and how a file name is put into a
 * Content-Disposition header. Fixed tables and strings pin the exact results, and a last test
 * hands the generated headers to Python's email parser to see that an independent reader recovers
 * the same names.
 */
#include "core/http/file_download.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/http/http_test_support.h"

namespace marlune {
namespace {

// Malformed, multi-part or reversed ranges expect kIgnore, while well-formed ones that select no
// byte of the file expect kUnsatisfiable. Positions are inclusive and cut to the size: "bytes=-5"
// of 10 bytes gives 10 - 5 = 5 to 9, and "bytes=2-400" ends at 9. A first position too large for
// 64 bits is ignored, but the largest 64-bit value as the last position is still cut to 9.
TEST(ByteRange, Table) {
    constexpr auto kIgnore = ByteRangeResult::kIgnore;
    constexpr auto kRange = ByteRangeResult::kRange;
    constexpr auto kNone = ByteRangeResult::kUnsatisfiable;
    struct Case {
        const char* header;
        uint64_t size;
        ByteRangeResult result;
        uint64_t first, last;
    } cases[] = {
        {"bytes=0-0", 10, kRange, 0, 0},
        {"bytes=-5", 10, kRange, 5, 9},
        {"bytes=3-", 10, kRange, 3, 9},
        {"bytes=10-", 10, kNone, 0, 0},
        {"bytes=0-1,3-4", 10, kIgnore, 0, 0},
        {"bytes=5-2", 10, kIgnore, 0, 0},
        {" \tbytes=2-4\t ", 10, kRange, 2, 4},
        {"bytes=2-400", 10, kRange, 2, 9},
        {"bytes=-500", 100, kRange, 0, 99},
        {"bytes=50-10", 100, kIgnore, 0, 0},
        {"bytes=100-", 100, kNone, 0, 0},
        {"bytes=0-", 0, kNone, 0, 0},
        {"bytes=-0", 10, kNone, 0, 0},
        {"bytes=-1", 0, kNone, 0, 0},
        {"bytes=-", 10, kIgnore, 0, 0},
        {"bytes=a-3", 10, kIgnore, 0, 0},
        {"bytes=1-b", 10, kIgnore, 0, 0},
        {"bytes=+1-3", 10, kIgnore, 0, 0},
        {"bytes=5", 10, kIgnore, 0, 0},
        {"items=0-1", 10, kIgnore, 0, 0},
        {"Bytes=0-1", 10, kIgnore, 0, 0},
        {"bytes=99999999999999999999-", 10, kIgnore, 0, 0},
        {"bytes=0-18446744073709551615", 10, kRange, 0, 9},
    };
    for (const Case& c : cases) {
        ByteRange range;
        EXPECT_EQ(ParseByteRange(c.header, c.size, &range), c.result) << c.header;
        // The zeros in the other rows are fillers; the positions count only when a range is
        // returned.
        if (c.result == kRange) {
            EXPECT_EQ(range.first, c.first) << c.header;
            EXPECT_EQ(range.last, c.last) << c.header;
        }
    }
}

// The plain filename gets one underscore per replaced byte, so the two UTF-8 bytes of one accented
// letter become two, while filename* keeps each byte percent-encoded.
TEST(ContentDisposition, Forms) {
    EXPECT_EQ(ContentDispositionFor("\xC3\xA8.txt"),
              "attachment; filename=\"__.txt\"; filename*=UTF-8''%C3%A8.txt");
    EXPECT_EQ(ContentDispositionFor("a b\"c\\d"),
              "attachment; filename=\"a b_c_d\"; filename*=UTF-8''a%20b%22c%5Cd");
    // A line break left in the name would end the header and start another one.
    const std::string header = ContentDispositionFor("evil\r\nSet-Cookie: x=1");
    EXPECT_EQ(header.find_first_of("\r\n"), std::string::npos) << header;
}

// Python's email parser (RFC 2231) reads back every name exactly.
TEST(ContentDisposition, RoundTripsThroughPythonsEmailParser) {
    const std::string names[] = {
        "plain.txt",
        "quo\"te.txt",
        "back\\slash",
        "\xC3\xA8.txt",
        "\xE6\x97\xA5\xE6\x9C\xAC.txt",
        "line\r\nbreak.txt",
        "semi;colon'x=y",
        "100% sure",
        "tab\there",
    };
    TempDir dir;
    for (const std::string& name : names) {
        // Name and header reach Python through files, so their quotes and line breaks need no
        // shell escaping.
        const std::string header = dir.Write("header", ContentDispositionFor(name));
        const std::string expected = dir.Write("expected", name);
        int status = 0;
        // A browser takes filename* (RFC 6266); the parser must find it, the
        // plain filename and nothing else.
        const std::string out = RunCommand(
            "python3 -c 'import email,email.utils,sys\n"
            "h=open(sys.argv[1],\"rb\").read().decode(\"ascii\")\n"
            "m=email.message_from_string(\"Content-Disposition: \"+h+\"\\n\\n\")\n"
            "ps=m.get_params(header=\"content-disposition\")\n"
            "star=[v for k,v in ps if k==\"filename\" and isinstance(v,tuple)]\n"
            "want=open(sys.argv[2],\"rb\").read().decode(\"utf-8\")\n"
            "got=email.utils.collapse_rfc2231_value(star[0]) if len(star)==1 else None\n"
            "print(\"ok\" if got==want and len(ps)==3 and ps[0][0]==\"attachment\" else "
            "repr(ps))' " +
                header + " " + expected,
            &status);
        // On a mismatch the script prints the parameters it parsed, which then show in the
        // failure; an exception, such as a non-ASCII byte in the header, leaves no "ok" either.
        EXPECT_EQ(out, "ok\n") << name;
    }
}

}  // namespace
}  // namespace marlune
