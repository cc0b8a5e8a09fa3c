// ParseJson against an independent parser on generated documents: valid ones
// must give equal trees, mutated ones must be accepted or refused alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "core/json/json_value.h"
#include "core/text/utf16.h"

namespace marlune {

namespace {

using Peer = nlohmann::ordered_json;

// Writes random JSON text that is meant to be valid by construction. One seeded engine feeds every
// choice, so a given build repeats the same documents on each run. Adding or removing a single
// draw anywhere shifts all later ones and so changes the documents both tests see.
class DocumentGenerator {
  public:
    explicit DocumentGenerator(std::uint64_t seed) : random_(seed) {}

    std::string Document() {
        std::string text;
        Space(text);
        Value(text, 0);
        Space(text);
        return text;
    }

    std::uint64_t Next() { return random_(); }
    // Gives 0 to n - 1; n must not be zero. The modulo bias does not matter for bounds this small.
    std::uint64_t Below(std::uint64_t n) { return random_() % n; }

  private:
    void Space(std::string& text) {
        static const char kBlanks[] = {' ', '\t', '\n', '\r'};
        // Each round goes on with a chance of one in four, so most calls add nothing and the
        // average is a third of a blank.
        while (Below(4) == 0) {
            text.push_back(kBlanks[Below(4)]);
        }
    }

    void Value(std::string& text, int depth) {
        // Picks 6 to 8 are the containers. From depth 6 on only scalars can be drawn, which ends
        // the recursion and limits nesting to six containers, at depths 0 to 5.
        const std::uint64_t pick = Below(depth >= 6 ? 6 : 9);
        switch (pick) {
            case 0:
                text += "null";
                break;
            case 1:
                text += Below(2) ? "true" : "false";
                break;
            case 2:
            case 3:
                Number(text);
                break;
            case 4:
            case 5:
                String(text);
                break;
            case 6:
            case 7: {
                text.push_back('[');
                const std::uint64_t n = Below(6);
                for (std::uint64_t i = 0; i < n; ++i) {
                    if (i) {
                        text.push_back(',');
                    }
                    Space(text);
                    Value(text, depth + 1);
                    Space(text);
                }
                Space(text);
                text.push_back(']');
                break;
            }
            default: {
                text.push_back('{');
                // Up to five members share five possible keys. The peer keeps one member per key,
                // so {"k1":1,"k1":2} has size 1 there, and SameTree then requires the same count
                // from ParseJson.
                const std::uint64_t n = Below(6);
                for (std::uint64_t i = 0; i < n; ++i) {
                    if (i) {
                        text.push_back(',');
                    }
                    Space(text);
                    // A small key set, so that duplicate keys are common.
                    text += "\"k" + std::to_string(Below(5)) + "\"";
                    Space(text);
                    text.push_back(':');
                    Space(text);
                    Value(text, depth + 1);
                    Space(text);
                }
                Space(text);
                text.push_back('}');
                break;
            }
        }
    }

    void Number(std::string& text) {
        switch (Below(6)) {
            case 0:
                text += std::to_string(static_cast<std::int64_t>(Next()));
                break;
            case 1:
                text += std::to_string(Next());
                break;
            case 2:
                // The extra digits push the value beyond what an integer kind can hold, so both
                // parsers have to fall back to a double and agree on its rounding.
                text += std::to_string(Next()) + std::to_string(Below(1000));  // past 64 bits
                break;
            case 3:
                text += (Below(2) ? "-" : "") + std::to_string(Below(100000));
                break;
            // The largest value, 999999.999999e299, is about 1e305 and stays below the double
            // limit near 1.8e308, so these numbers are finite. The fraction is printed without
            // leading zeros: a draw of 7 gives ".7", not ".000007".
            default: {
                if (Below(2)) {
                    text.push_back('-');
                }
                text += std::to_string(Below(1000000));
                if (Below(2)) {
                    text += "." + std::to_string(Below(1000000));
                }
                if (Below(2)) {
                    text += Below(2) ? "e" : "E";
                    const std::uint64_t sign = Below(3);
                    text += sign == 0 ? "" : sign == 1 ? "+" : "-";
                    text += std::to_string(Below(300));
                }
                break;
            }
        }
    }

    std::uint32_t CodePoint() {
        // Each branch covers one UTF-8 length: two, three and four bytes, then the one-byte range
        // 0x20 to 0x7F.
        switch (Below(4)) {
            case 0:
                return static_cast<std::uint32_t>(0x80 + Below(0x800 - 0x80));
            case 1: {
                std::uint32_t cp = static_cast<std::uint32_t>(0x800 + Below(0x10000 - 0x800));
                // Surrogates are not characters and have no valid UTF-8 form, so they are swapped
                // for U+FFFD.
                return (cp >= 0xD800 && cp <= 0xDFFF) ? 0xFFFD : cp;
            }
            case 2:
                return static_cast<std::uint32_t>(0x10000 + Below(0x110000 - 0x10000));
            default:
                return static_cast<std::uint32_t>(0x20 + Below(0x60));
        }
    }

    void Hex4(std::string& text, std::uint32_t value) {
        static const char kUpper[] = "0123456789ABCDEF";
        static const char kLower[] = "0123456789abcdef";
        const char* digits = Below(2) ? kUpper : kLower;
        text += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) {
            text.push_back(digits[(value >> shift) & 0xF]);
        }
    }

    void String(std::string& text) {
        static const char* const kEscapes[] = {"\\\"", "\\\\", "\\/", "\\b",
                                               "\\f",  "\\n",  "\\r", "\\t"};
        text.push_back('"');
        const std::uint64_t n = Below(12);
        for (std::uint64_t i = 0; i < n; ++i) {
            switch (Below(6)) {
                case 0:
                    text += kEscapes[Below(8)];
                    break;
                case 1: {
                    const std::uint32_t cp = CodePoint();
                    // Code points above 0xFFFF need two escapes. For 0x1F600 the offset is 0xF600:
                    // its upper bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
                    if (cp >= 0x10000) {
                        Hex4(text, 0xD800 + ((cp - 0x10000) >> 10));
                        Hex4(text, 0xDC00 + ((cp - 0x10000) & 0x3FF));
                    } else {
                        Hex4(text, Below(8) == 0 ? static_cast<std::uint32_t>(Below(0x20)) : cp);
                    }
                    break;
                }
                case 2: {
                    const std::uint32_t cp = CodePoint();
                    // A raw quote would end the string early and a raw backslash would start an
                    // escape, so both become q.
                    AppendUtf8(text, cp == '"' || cp == '\\' ? U'q' : static_cast<char32_t>(cp));
                    break;
                }
                default: {
                    char c = static_cast<char>(0x20 + Below(0x60));
                    if (c == '"' || c == '\\') {
                        c = 'q';
                    }
                    text.push_back(c);
                    break;
                }
            }
        }
        text.push_back('"');
    }

    std::mt19937_64 random_;
};

// Searches the whole tree, since one infinite number at any depth is enough for the tests to
// expect a refusal from ParseJson. A mutation can cause this: one more digit turns 1e299 into
// 1e2999.
bool PeerHasNonFinite(const Peer& peer) {
    if (peer.is_number_float()) {
        return !std::isfinite(peer.get<double>());
    }
    if (peer.is_structured()) {
        for (const auto& item : peer) {
            if (PeerHasNonFinite(item)) {
                return true;
            }
        }
    }
    return false;
}

// A double written without point or exponent reads back as an integer, so a
// re-read tree may hold an integer of the same value where ours holds a double.
enum class Numbers { ExactKinds, SameValue };

::testing::AssertionResult SameTree(JsonRef ours, const Peer& peer, const std::string& where,
                                    Numbers numbers = Numbers::ExactKinds) {
    const JsonNode* node = ours.node();
    // Must come first, because the switch below reads through `node`.
    if (node == nullptr) {
        return ::testing::AssertionFailure() << where << ": empty node";
    }
    // A lambda, so that both subtrees are turned into text only when a comparison fails. `where`
    // holds the path to the spot, such as $.k1[2].
    auto fail = [&] {
        return ::testing::AssertionFailure()
               << where << ": ours " << JsonToString(ours, false) << " peer " << peer.dump();
    };
    switch (node->kind) {
        case JsonKind::Null:
            return peer.is_null() ? ::testing::AssertionSuccess() : fail();
        case JsonKind::Bool:
            return peer.is_boolean() && peer.get<bool>() == (node->scalar.boolean != 0)
                       ? ::testing::AssertionSuccess()
                       : fail();
        case JsonKind::Int64:
            // The peer stores non-negative integers as unsigned, so 5 is Int64 here and unsigned
            // there. The sign is tested before the cast, or -1 would match 18446744073709551615.
            if (peer.is_number_unsigned()) {
                return node->scalar.int64 >= 0 && peer.get<std::uint64_t>() ==
                                                      static_cast<std::uint64_t>(node->scalar.int64)
                           ? ::testing::AssertionSuccess()
                           : fail();
            }
            return peer.is_number_integer() && peer.get<std::int64_t>() == node->scalar.int64
                       ? ::testing::AssertionSuccess()
                       : fail();
        case JsonKind::Uint64:
            return peer.is_number_unsigned() && peer.get<std::uint64_t>() == node->scalar.uint64
                       ? ::testing::AssertionSuccess()
                       : fail();
        case JsonKind::Double: {
            if (!peer.is_number_float()) {
                // Only this direction is relaxed: a double of ours may meet an integer in the
                // peer, as when 1e2 is written as 100. There is no sign-bit check, since an
                // integer has no negative zero.
                const bool integral_double = numbers == Numbers::SameValue &&
                                             peer.is_number_integer() &&
                                             peer.get<double>() == node->scalar.number;
                return integral_double ? ::testing::AssertionSuccess() : fail();
            }
            const double d = peer.get<double>();
            // Equality is exact, so both parsers must round to the same double. The sign bit is
            // compared as well because 0.0 == -0.0 holds.
            return d == node->scalar.number && std::signbit(d) == std::signbit(node->scalar.number)
                       ? ::testing::AssertionSuccess()
                       : fail();
        }
        case JsonKind::String:
            return peer.is_string() && peer.get<std::string>() == node->string
                       ? ::testing::AssertionSuccess()
                       : fail();
        case JsonKind::Array: {
            // Equal sizes are settled first, which keeps peer[i] in range below.
            if (!peer.is_array() || peer.size() != node->items.size()) {
                return fail();
            }
            for (std::size_t i = 0; i < node->items.size(); ++i) {
                auto r = SameTree(JsonItemAt(ours, i), peer[i],
                                  where + "[" + std::to_string(i) + "]", numbers);
                if (!r) {
                    return r;
                }
            }
            return ::testing::AssertionSuccess();
        }
        case JsonKind::Object: {
            if (!peer.is_object() || peer.size() != node->members.size()) {
                return fail();
            }
            std::size_t i = 0;
            // ordered_json iterates in insertion order, so members are compared by position, and a
            // different order fails just like a different key.
            for (auto it = peer.begin(); it != peer.end(); ++it, ++i) {
                if (it.key() != node->members[i].first) {
                    return fail();
                }
                auto r = SameTree(JsonMemberValueAt(ours, i), it.value(), where + "." + it.key(),
                                  numbers);
                if (!r) {
                    return r;
                }
            }
            return ::testing::AssertionSuccess();
        }
    }
    // Each case above returns, so only a kind outside the listed ones gets here.
    return fail();
}

TEST(JsonDifferential, GeneratedDocumentsGiveEqualTrees) {
    DocumentGenerator generator(1);
    for (int i = 0; i < 3000; ++i) {
        const std::string text = generator.Document();
        // The last argument turns exceptions off: bad input gives a discarded value, which is
        // tested next.
        const Peer peer = Peer::parse(text, nullptr, false);
        ASSERT_FALSE(peer.is_discarded()) << "generator made invalid JSON: " << text;
        JsonValue ours = ParseJson(text);
        if (PeerHasNonFinite(peer)) {
            EXPECT_FALSE(JsonHasValue(ours)) << text;
            continue;
        }
        ASSERT_TRUE(SameTree(ours, peer, "$")) << text;
        // Our writer's output, both forms, reads back to the same tree in the peer.
        for (bool indented : {false, true}) {
            // The re-read goes through the peer and not through ParseJson, so a mistake shared by
            // our writer and our parser cannot cancel itself out.
            const Peer reread = Peer::parse(JsonToString(ours, indented), nullptr, false);
            ASSERT_FALSE(reread.is_discarded()) << JsonToString(ours, indented);
            ASSERT_TRUE(SameTree(ours, reread, "$", Numbers::SameValue))
                << JsonToString(ours, indented);
        }
    }
}

TEST(JsonDifferential, MutatedDocumentsAcceptedOrRefusedAlike) {
    DocumentGenerator generator(2);
    static const char kBytes[] = "{}[]\",:\\-+.eE0123456789 tfnu\x01\x7F\x80\xC3\xED\xF4";
    int refused = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string text = generator.Document();
        // The bound is drawn anew on each pass. The first pass always runs and a fourth never can,
        // because the bound is at most 3, so a document gets one to three mutations.
        for (int m = 0; m < 1 + static_cast<int>(generator.Below(3)); ++m) {
            // Earlier deletions may have emptied the text. Then `at` is 0, erasing and overwriting
            // are skipped, and inserting still works.
            const std::size_t at = text.empty() ? 0 : generator.Below(text.size());
            // The - 1 leaves out the literal's terminating zero.
            const char byte = kBytes[generator.Below(sizeof(kBytes) - 1)];
            switch (generator.Below(3)) {
                case 0:
                    if (!text.empty()) {
                        text.erase(at, 1);
                    }
                    break;
                case 1:
                    text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte);
                    break;
                default:
                    if (!text.empty()) {
                        text[at] = byte;
                    }
                    break;
            }
        }
        const Peer peer = Peer::parse(text, nullptr, false);
        // An overflowing number counts as refused, whether the peer discards the document or
        // stores an infinity.
        const bool peer_accepts = !peer.is_discarded() && !PeerHasNonFinite(peer);
        JsonValue ours = ParseJson(text);
        // PrintToString escapes control and non-ASCII bytes, which keeps a failing document
        // readable.
        ASSERT_EQ(JsonHasValue(ours), peer_accepts) << testing::PrintToString(text);
        if (peer_accepts) {
            ASSERT_TRUE(SameTree(ours, peer, "$")) << text;
        } else {
            ++refused;
        }
    }
    // Some mutations leave a document valid, such as a changed digit or an added blank. The floor
    // makes sure that refusals, and not just acceptances, are compared in quantity.
    EXPECT_GT(refused, 1000);  // the mutations really do break documents
}

}  // namespace

}  // namespace marlune
