/*
 * Runs a masked text entry through key-like editing steps and checks the text and caret that
 * result. The tests keep two units apart: the caret, the text and the limit count UTF-16 units,
 * while movement, deletion and clicks go by whole characters. A character outside the basic plane,
 * such as U+1F600, takes two units and shows where they differ.
 */
#include "apps/panel/masked_entry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace marlune {
namespace {

// A step of editing, written as the keys a user presses.
using Step = std::function<void(MaskedEntry&)>;

// The lambda keeps its own copy of the text because the step runs later, when the caller's
// temporary is gone.
Step Typed(const std::u32string& text) {
    return [text](MaskedEntry& e) {
        for (char32_t c : text)
            e.Insert(c);
    };
}

TEST(MaskedEntry, EditsAtTheCaretAndOverTheSelection) {
    const auto left = [](MaskedEntry& e) { e.MoveLeft(false); };
    const auto right = [](MaskedEntry& e) { e.MoveRight(false); };
    const auto shiftLeft = [](MaskedEntry& e) { e.MoveLeft(true); };
    const auto shiftRight = [](MaskedEntry& e) { e.MoveRight(true); };
    const auto home = [](MaskedEntry& e) { e.Home(false); };
    const auto end = [](MaskedEntry& e) { e.End(false); };
    const auto shiftHome = [](MaskedEntry& e) { e.Home(true); };
    const auto back = [](MaskedEntry& e) { e.Backspace(); };
    const auto del = [](MaskedEntry& e) { e.Delete(); };
    const auto all = [](MaskedEntry& e) { e.SelectAll(); };
    // Caret values are in units. In "a\U0001F600b" the caret starts at 4, two steps left take it
    // to 3 and then 1, and Backspace removes the a, leaving 0.
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::u16string text;
        size_t caret;
    } cases[] = {
        {"typed in the middle", {Typed(U"abef"), left, left, Typed(U"cd")}, u"abcdef", 4},
        {"Home then End", {Typed(U"abc"), home, Typed(U"x"), end, Typed(U"y")}, u"xabcy", 5},
        {"Backspace and Delete at the caret", {Typed(U"abcd"), left, left, back, del}, u"ad", 1},
        {"at the ends nothing goes", {Typed(U"ab"), home, back, left, end, del, right}, u"ab", 2},
        {"a selection is typed over",
         {Typed(U"abcd"), shiftLeft, shiftLeft, Typed(U"X")},
         u"abX",
         3},
        {"Shift+Home selects to the start", {Typed(U"abcd"), left, shiftHome, del}, u"d", 0},
        {"Left collapses a selection to its start",
         {Typed(U"abcd"), shiftLeft, shiftLeft, left, Typed(U"-")},
         u"ab-cd",
         3},
        {"Right collapses it to its end",
         {Typed(U"abcd"), home, shiftRight, right, Typed(U"-")},
         u"a-bcd",
         2},
        {"select all, then Backspace", {Typed(U"abcd"), all, back}, u"", 0},
        {"a surrogate pair is one step",
         {Typed(U"a\U0001F600b"), left, left, back},
         u"\U0001F600b",
         0},
        {"and one deletion", {Typed(U"a\U0001F600b"), home, right, del}, u"ab", 1},
        {"control characters are no text", {Typed(U"a\x01\x7F\tb")}, u"ab", 2},
    };
    for (const Case& c : cases) {
        MaskedEntry entry(128);
        for (const Step& step : c.steps)
            step(entry);
        EXPECT_EQ(entry.text(), c.text) << c.what;
        EXPECT_EQ(entry.caret(), c.caret) << c.what;
    }
}

TEST(MaskedEntry, TheLimitCountsUnitsAfterTheSelectionGoes) {
    // Four units are full with "abcd". With one selected, 3 + 2 = 5 is still too many; with two
    // selected, 2 + 2 = 4 fits.
    MaskedEntry entry(4);
    Typed(U"abcd")(entry);
    EXPECT_FALSE(entry.Insert(U'e')) << "full";
    EXPECT_FALSE(entry.Insert(U'\U0001F600'));
    entry.MoveLeft(true);
    EXPECT_FALSE(entry.Insert(U'\U0001F600')) << "one unit freed, two wanted";
    // The room is checked before the selection is deleted, so a refusal loses no text.
    EXPECT_TRUE(entry.HasSelection()) << "a refused character leaves the selection";
    entry.MoveLeft(true);
    EXPECT_TRUE(entry.Insert(U'\U0001F600'));
    EXPECT_EQ(entry.text(), u"ab\U0001F600");
    EXPECT_EQ(entry.CharacterCount(), 3u);
}

TEST(MaskedEntry, AClickPlacesTheCaretBeforeACharacter) {
    MaskedEntry entry(128);
    Typed(U"a\U0001F600bc")(entry);
    // Each pair is a character index and the expected caret. The emoji fills units 1 and 2, so
    // index 2 gives caret 3, and index 9 stops at the end, 5.
    for (auto [index, caret] : {std::pair<size_t, size_t>{0, 0}, {1, 1}, {2, 3}, {4, 5}, {9, 5}}) {
        entry.PlaceCaretAtCharacter(index);
        EXPECT_EQ(entry.caret(), caret) << index;
        EXPECT_EQ(entry.CharactersBefore(entry.caret()), std::min<size_t>(index, 4)) << index;
    }
}

}  // namespace
}  // namespace marlune
