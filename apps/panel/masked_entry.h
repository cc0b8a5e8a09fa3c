#pragma once
// A single-line entry's text with its caret and selection, counted in
// UTF-16 units as the edit control counts them and never splitting a
// surrogate pair. It holds a password: its buffer is allocated once, at
// the limit, and every character it lets go is overwritten first.

#include <cstddef>
#include <string>

namespace marlune {

class MaskedEntry {
  public:
    explicit MaskedEntry(size_t limitUnits);
    ~MaskedEntry() { Wipe(); }
    MaskedEntry(const MaskedEntry&) = delete;
    MaskedEntry& operator=(const MaskedEntry&) = delete;

    const std::u16string& text() const { return text_; }
    size_t caret() const { return caret_; }
    size_t selectionStart() const { return caret_ < anchor_ ? caret_ : anchor_; }
    size_t selectionEnd() const { return caret_ < anchor_ ? anchor_ : caret_; }
    bool HasSelection() const { return caret_ != anchor_; }

    // The character replaces the selection at the caret; false (and nothing
    // changes) when the text would pass the limit or it is no character.
    bool Insert(char32_t c);
    // Without extend a selection collapses to its start (Left, Home) or its
    // end (Right, End); with extend (Shift) the caret moves and the other
    // end of the selection stays.
    void MoveLeft(bool extend);
    void MoveRight(bool extend);
    void Home(bool extend);
    void End(bool extend);
    // The selection, or else the character before (Backspace) or after
    // (Delete) the caret.
    void Backspace();
    void Delete();
    void SelectAll();
    // The caret before the character with this index (a click).
    void PlaceCaretAtCharacter(size_t index);
    void Wipe();

    // Characters (a surrogate pair is one) before a position in units.
    size_t CharactersBefore(size_t unit) const;
    size_t CharacterCount() const { return CharactersBefore(text_.size()); }

  private:
    size_t PreviousBoundary(size_t unit) const;
    size_t NextBoundary(size_t unit) const;
    void Erase(size_t from, size_t to);
    void EraseSelection() { Erase(selectionStart(), selectionEnd()); }
    void MoveTo(size_t unit, bool extend);

    size_t limit_;
    std::u16string text_;
    size_t caret_ = 0;
    size_t anchor_ = 0;  // the other end of the selection
};

}  // namespace marlune
