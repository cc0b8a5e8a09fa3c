/*
 * Checks the calls that read and change JSON values through the owning JsonValue handle and the
 * JsonRef view. Most inputs come from ParseJson, and results are read back through typed reads,
 * node kinds or the compact text from JsonToString. The shared rule is that misuse is quiet: a
 * wrong kind, a missing or null key, an index past the end or an empty handle gives the caller's
 * default, an empty result or no change. The last test covers moving a handle while a JsonRef
 * still points at its node.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/json/json_value.h"

namespace marlune {

namespace {

// One row per kind (and the empty handle): what each predicate answers.
struct PredicateRow {
    const char* text;  // parsed; nullptr for the empty handle
    // An empty handle also counts as null, so has is the column that separates it from a parsed
    // null.
    bool has, null, boolean, integer, number, string, array, object;
};

TEST(JsonPredicates, AnswerByKind) {
    const PredicateRow rows[] = {
        {nullptr, false, true, false, false, false, false, false, false},
        {"null", true, true, false, false, false, false, false, false},
        {"false", true, false, true, false, false, false, false, false},
        {"-3", true, false, false, true, true, false, false, false},
        {"18446744073709551615", true, false, false, true, true, false, false, false},
        {"2.5", true, false, false, false, true, false, false, false},
        {"\"s\"", true, false, false, false, false, true, false, false},
        {"[]", true, false, false, false, false, false, true, false},
        {"{}", true, false, false, false, false, false, false, true},
    };
    for (const PredicateRow& row : rows) {
        JsonValue v = row.text ? ParseJson(row.text) : JsonValue();
        const char* label = row.text ? row.text : "(empty)";
        // Taken after v is filled, because the ref stands for the node that v holds at this
        // moment.
        JsonRef r = v;
        EXPECT_EQ(JsonHasValue(v), row.has) << label;
        EXPECT_EQ(JsonIsNull(v), row.null) << label;
        EXPECT_EQ(JsonIsBool(v), row.boolean) << label;
        EXPECT_EQ(JsonIsInteger(v), row.integer) << label;
        EXPECT_EQ(JsonIsNumber(v), row.number) << label;
        EXPECT_EQ(JsonIsString(v), row.string) << label;
        EXPECT_EQ(JsonIsArray(v), row.array) << label;
        EXPECT_EQ(JsonIsObject(v), row.object) << label;
        EXPECT_EQ(JsonRefIsObject(r), row.object) << label;
        EXPECT_EQ(JsonIsNull(r), row.null) << label;
    }
}

// The defaults are picked so that a fallback is easy to spot, as with 77 for a text that holds no
// number. For booleans the default is true, so "false" is the one row that proves a real read; "0"
// giving true shows that numbers are not converted.
struct ReadRow {
    const char* text;
    bool as_bool;           // default true
    std::int64_t as_int;    // default 77
    double as_double;       // default -1
    const char* as_string;  // default "d"
};

TEST(JsonTypedReads, AcceptOnlyTheirKinds) {
    // Integer reads of a Double drop the fraction toward zero, so -2.9 gives -2. A Double outside
    // the signed 64-bit range gives INT64_MIN whatever its sign, so 1e300 and -1e300 agree. A
    // large Uint64 keeps its bits instead: 18446744073709551615 reads as -1. Strings are not
    // converted, so "5" in quotes leaves both number defaults in place.
    const ReadRow rows[] = {
        {"true", true, 77, -1, "d"},
        {"false", false, 77, -1, "d"},
        {"1", true, 1, 1, "d"},
        {"0", true, 0, 0, "d"},
        {"\"5\"", true, 77, -1, "5"},
        {"\"\"", true, 77, -1, ""},
        {"null", true, 77, -1, "d"},
        {"[1]", true, 77, -1, "d"},
        {"2.9", true, 2, 2.9, "d"},
        {"-2.9", true, -2, -2.9, "d"},
        {"9223372036854775807", true, INT64_MAX, 9223372036854775807.0, "d"},
        {"18446744073709551615", true, -1, 18446744073709551615.0, "d"},
        {"9223372036854775808", true, INT64_MIN, 9223372036854775808.0, "d"},
        {"1e300", true, INT64_MIN, 1e300, "d"},
        {"-1e300", true, INT64_MIN, -1e300, "d"},
        {"9.2233720368547758e18", true, INT64_MIN, 9223372036854775808.0, "d"},
        {"-9.2233720368547758e18", true, INT64_MIN, -9223372036854775808.0, "d"},
    };
    for (const ReadRow& row : rows) {
        JsonValue v = ParseJson(row.text);
        ASSERT_TRUE(JsonHasValue(v)) << row.text;
        EXPECT_EQ(JsonAsBool(v, true), row.as_bool) << row.text;
        EXPECT_EQ(JsonAsInt(v, 77), row.as_int) << row.text;
        EXPECT_EQ(JsonAsDouble(v, -1), row.as_double) << row.text;
        EXPECT_EQ(JsonAsString(v, "d"), row.as_string) << row.text;
    }
    JsonValue empty;
    EXPECT_FALSE(JsonAsBool(empty, false));
    EXPECT_EQ(JsonAsInt(empty, 5), 5);
    EXPECT_EQ(JsonAsString(empty, "e"), "e");
    // NaN is still of a number kind, so the default 5 is not used and the out-of-range result
    // comes back.
    EXPECT_EQ(JsonAsInt(JsonMakeDouble(std::nan("")), 5), INT64_MIN);
}

TEST(JsonMemberReads, DefaultsForMissingWrongKindOrNotObject) {
    JsonValue v = ParseJson(
        "{\"i\":42,\"d\":-2.9,\"s\":\"5\",\"b\":true,\"big\":4294967297,\"neg\":-1,"
        "\"half\":2147483648}");
    EXPECT_EQ(JsonGetInt(v, "i", 0), 42);
    EXPECT_EQ(JsonGetInt(v, "d", 0), -2);
    // The member holds the string "5", which is not converted to a number, so the result is the
    // default 9.
    EXPECT_EQ(JsonGetInt(v, "s", 9), 9);
    EXPECT_EQ(JsonGetInt(v, "missing", 9), 9);
    EXPECT_EQ(JsonGetInt(v, nullptr, 9), 9);
    EXPECT_EQ(JsonGetInt(v, "I", 9), 9);  // keys are case-sensitive
    EXPECT_EQ(JsonGetDouble(v, "i", 0), 42.0);
    EXPECT_EQ(JsonGetString(v, "s", ""), "5");
    EXPECT_EQ(JsonGetString(v, "i", "x"), "x");
    EXPECT_TRUE(JsonGetBool(v, "b", false));
    // The member is 42, so a conversion to boolean would have given true.
    EXPECT_FALSE(JsonGetBool(v, "i", false));
    // The low 32 bits of the 64-bit read.
    EXPECT_EQ(JsonGetInt32(v, "big", 0), 1);
    EXPECT_EQ(JsonGetInt32(v, "neg", 0), -1);
    EXPECT_EQ(JsonGetInt32(v, "half", 0), INT32_MIN);
    EXPECT_EQ(JsonGetInt32(v, "missing", -7), -7);

    JsonValue array = ParseJson("[{\"i\":1}]");
    // A lookup by key does not search the items of an array, even though the first one has this
    // key.
    EXPECT_FALSE(JsonHasValue(JsonGet(array, "i")));
    EXPECT_EQ(JsonGetInt(array, "i", 3), 3);
    EXPECT_EQ(JsonGetInt(JsonItemAt(array, 0), "i", 3), 1);
    EXPECT_FALSE(JsonHasValue(JsonGet(JsonValue(), "i")));
}

TEST(JsonSetters, ReplaceInPlaceAppendOrDiscard) {
    JsonValue o = JsonMakeObject();
    JsonSetInt(o, "a", 1);
    JsonSetString(o, "b", std::string("two"));
    JsonSetBool(o, "c", true);
    JsonSetInt(o, "a", 3);         // replaced in place
    JsonSet(o, "d", JsonValue());  // an empty value is discarded
    // A null key drops the value, and no member is added.
    JsonSet(o, nullptr, JsonMakeInt64(1));
    EXPECT_EQ(JsonToString(o, false), "{\"a\":3,\"b\":\"two\",\"c\":true}");

    // A null C string is stored as an empty string. It replaces "two" and does not remove the
    // member.
    JsonSetString(o, "b", static_cast<const char*>(nullptr));
    JsonSetString(o, "e", std::string_view("view"));
    JsonSetDouble(o, "f", 0.5);
    JsonSetInt64(o, "g", INT64_MIN);
    JsonSetUint64(o, "h", 5);
    EXPECT_EQ(JsonToString(o, false),
              "{\"a\":3,\"b\":\"\",\"c\":true,\"e\":\"view\",\"f\":0.5,"
              "\"g\":-9223372036854775808,\"h\":5}");
    // The kind follows the setter, not the size of the value: 5 is kept as Uint64 here, while the
    // parser would read the text "5" as Int64.
    EXPECT_EQ(JsonGet(o, "h").node()->kind, JsonKind::Uint64);
    EXPECT_EQ(JsonGet(o, "a").node()->kind, JsonKind::Int64);

    // Setters on what is not an object change nothing.
    JsonValue array = JsonMakeArray();
    JsonSetInt(array, "a", 1);
    // The container setters report a refused target or a null key by returning an empty ref, and
    // callers can test for that.
    EXPECT_FALSE(JsonHasValue(JsonSetObject(array, "a")));
    EXPECT_FALSE(JsonHasValue(JsonSetArray(JsonRef(), "a")));
    EXPECT_FALSE(JsonHasValue(JsonSetObject(o, nullptr)));
    EXPECT_EQ(JsonToString(array, false), "[]");
    JsonValue empty;
    // Setting a member on an empty handle does not create an object.
    JsonSetInt(empty, "a", 1);
    EXPECT_FALSE(JsonHasValue(empty));
}

TEST(JsonSetters, ContainerSettersReturnTheNewMember) {
    JsonValue o = JsonMakeObject();
    JsonSetInt(o, "first", 0);
    // The returned ref points at the container inside o, so the writes through it show up when o
    // is written.
    JsonRef inner = JsonSetObject(o, "inner");
    JsonSetInt(inner, "x", 1);
    JsonRef list = JsonSetArray(o, "list");
    JsonPushString(list, "s");
    JsonRef item = JsonPushObject(list);
    JsonSetBool(item, "ok", true);
    // Replacing an existing member with a new container keeps its position.
    JsonRef again = JsonSetArray(o, "first");
    JsonPush(again, JsonMakeNull());
    EXPECT_EQ(JsonToString(o, false),
              "{\"first\":[null],\"inner\":{\"x\":1},\"list\":[\"s\",{\"ok\":true}]}");

    EXPECT_FALSE(JsonHasValue(JsonPushObject(o)));
    JsonPush(o, JsonMakeInt64(1));
    // An empty handle is discarded and does not become a null item. The ref is still usable after
    // its sibling "first" was replaced above, and the count stays at 2.
    JsonPush(list, JsonValue());
    EXPECT_EQ(JsonElementCount(list), 2u);
}

TEST(JsonRemove, FirstMatchOnlyOrderKept) {
    JsonValue o = ParseJson("{\"a\":1,\"b\":2,\"c\":3}");
    JsonRemove(o, "b");
    JsonRemove(o, "zz");
    JsonRemove(o, nullptr);
    EXPECT_EQ(JsonToString(o, false), "{\"a\":1,\"c\":3}");
    JsonValue array = ParseJson("[1]");
    // An array has no keys, so nothing is removed.
    JsonRemove(array, "a");
    EXPECT_EQ(JsonToString(array, false), "[1]");
}

TEST(JsonIndexedReads, InOrderAndBounded) {
    JsonValue v = ParseJson("{\"x\":[10,20],\"y\":\"z\"}");
    EXPECT_EQ(JsonElementCount(v), 2u);
    EXPECT_EQ(JsonMemberKeyAt(v, 1), "y");
    // An index equal to the count is already out of range. It gives an empty key here and an empty
    // ref on the next line.
    EXPECT_EQ(JsonMemberKeyAt(v, 2), "");
    EXPECT_FALSE(JsonHasValue(JsonMemberValueAt(v, 2)));
    JsonRef x = JsonMemberValueAt(v, 0);
    EXPECT_EQ(JsonElementCount(x), 2u);
    EXPECT_EQ(JsonAsInt(JsonItemAt(x, 1), 0), 20);
    EXPECT_FALSE(JsonHasValue(JsonItemAt(x, 2)));
    // Items belong to arrays and keys to objects. Each accessor answers empty for the other
    // container, even when the index is in range.
    EXPECT_FALSE(JsonHasValue(JsonItemAt(v, 0)));
    EXPECT_EQ(JsonMemberKeyAt(x, 0), "");
    // The count covers container elements and is not the length of the string, so "abc" gives 0.
    EXPECT_EQ(JsonElementCount(JsonMakeString("abc")), 0u);
    EXPECT_EQ(JsonElementCount(JsonValue()), 0u);
}

TEST(JsonValueHandle, MovesOwnership) {
    JsonValue a = ParseJson("[1,2,3]");
    JsonRef ref = a;
    JsonValue b = std::move(a);
    EXPECT_FALSE(JsonHasValue(a));  // NOLINT: moved-from handle is empty
    // The move hands over the node itself without copying the tree, so a ref taken from a still
    // matches b.
    EXPECT_EQ(ref.node(), b.node());
    // The array is replaced here, and the ref into it is not used again after this point.
    b = JsonMakeNull();
    EXPECT_TRUE(JsonIsNull(b));
    // A null value is still a value, which sets it apart from the empty handle that a became.
    EXPECT_TRUE(JsonHasValue(b));
}

}  // namespace

}  // namespace marlune
