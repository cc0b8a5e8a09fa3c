#include "apps/panel/masked_entry.h"

#include <algorithm>

#include "apps/panel/access_password.h"

namespace marlune {

namespace {

constexpr char32_t kFirstPrintable = 0x20;
constexpr char32_t kDelete = 0x7F;
constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kFirstSupplementary = 0x10000;

bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool IsSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

}  // namespace

MaskedEntry::MaskedEntry(size_t limitUnits) : limit_(limitUnits) {
    // Never grown again, so no copy of the text is left in a freed block.
    text_.reserve(limit_);
}

bool MaskedEntry::Insert(char32_t c) {
    if (c < kFirstPrintable || c == kDelete || c > kLastCodePoint || IsSurrogate(c))
        return false;
    const size_t units = c >= kFirstSupplementary ? 2 : 1;
    if (text_.size() - (selectionEnd() - selectionStart()) + units > limit_)
        return false;
    EraseSelection();
    char16_t add[2];
    if (units == 2) {
        const char32_t v = c - kFirstSupplementary;
        add[0] = static_cast<char16_t>(0xD800 + (v >> 10));
        add[1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
        add[0] = static_cast<char16_t>(c);
    }
    text_.insert(caret_, add, units);
    caret_ = anchor_ = caret_ + units;
    return true;
}

void MaskedEntry::MoveLeft(bool extend) {
    if (HasSelection() && !extend)
        MoveTo(selectionStart(), false);
    else
        MoveTo(PreviousBoundary(caret_), extend);
}

void MaskedEntry::MoveRight(bool extend) {
    if (HasSelection() && !extend)
        MoveTo(selectionEnd(), false);
    else
        MoveTo(NextBoundary(caret_), extend);
}

void MaskedEntry::Home(bool extend) {
    MoveTo(0, extend);
}

void MaskedEntry::End(bool extend) {
    MoveTo(text_.size(), extend);
}

void MaskedEntry::Backspace() {
    if (HasSelection())
        EraseSelection();
    else
        Erase(PreviousBoundary(caret_), caret_);
}

void MaskedEntry::Delete() {
    if (HasSelection())
        EraseSelection();
    else
        Erase(caret_, NextBoundary(caret_));
}

void MaskedEntry::SelectAll() {
    anchor_ = 0;
    caret_ = text_.size();
}

void MaskedEntry::PlaceCaretAtCharacter(size_t index) {
    size_t unit = 0;
    for (size_t i = 0; i < index && unit < text_.size(); ++i)
        unit = NextBoundary(unit);
    MoveTo(unit, false);
}

void MaskedEntry::Wipe() {
    WipeText(text_);
    caret_ = anchor_ = 0;
}

size_t MaskedEntry::CharactersBefore(size_t unit) const {
    size_t count = 0;
    for (size_t i = 0; i < unit && i < text_.size(); ++i)
        if (!IsLowSurrogate(text_[i]))
            ++count;
    return count;
}

size_t MaskedEntry::PreviousBoundary(size_t unit) const {
    if (unit == 0)
        return 0;
    --unit;
    if (unit > 0 && IsLowSurrogate(text_[unit]))
        --unit;
    return unit;
}

size_t MaskedEntry::NextBoundary(size_t unit) const {
    if (unit >= text_.size())
        return text_.size();
    ++unit;
    if (unit < text_.size() && IsLowSurrogate(text_[unit]))
        ++unit;
    return unit;
}

// Moves the tail down over the range and zeroes the units freed at the
// end, which the shorter text no longer covers.
void MaskedEntry::Erase(size_t from, size_t to) {
    if (from >= to)
        return;
    const size_t count = to - from;
    std::copy(text_.begin() + static_cast<ptrdiff_t>(to), text_.end(),
              text_.begin() + static_cast<ptrdiff_t>(from));
    std::fill(text_.end() - static_cast<ptrdiff_t>(count), text_.end(), u'\0');
    text_.resize(text_.size() - count);
    caret_ = anchor_ = from;
}

void MaskedEntry::MoveTo(size_t unit, bool extend) {
    caret_ = std::min(unit, text_.size());
    if (!extend)
        anchor_ = caret_;
}

}  // namespace marlune
