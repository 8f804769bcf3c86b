#pragma once
// The cells of a grid's filter row, without their controls: what each holds, when it calls its
// owner back, and how it looks. A text cell filters by free text; an active cell chooses
// "<any>", "Yes" or "No". The windows give each cell a control and draw it as Look() says.
// UI thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// How a filter cell is drawn: colours are 0x00BBGGRR.
struct FilterCellLook {
  std::string shown;        // the value, or the grey placeholder while the value is empty
  std::uint32_t text = 0;   // text colour
  bool bold = false;
  std::uint32_t back = 0xF0FFFF;  // a light yellow, RGB(255,255,240)
};

class CReportItemTextFilterRule {
 public:
  // `value_set`: an edit ended with a value; `edit_begins`: editing started; `text_changed`:
  // the value changed (each keystroke). Any of them may be empty.
  CReportItemTextFilterRule(std::string text, std::function<void()> value_set,
                            std::function<void()> edit_begins,
                            std::function<void()> text_changed);

  const std::string& Text() const { return text_; }
  bool Editing() const { return editing_; }

  void BeginEdit();
  // A keystroke: the edit's text becomes the value at once, so the grid filters as one types.
  void EditChanged(std::string text);
  // The edit ended (accepted or cancelled): the value stays what the last keystroke made it.
  void EndEdit();

  // RefreshStyle: grey "<no filter>" while empty and not edited, else the value in black bold.
  FilterCellLook Look() const;

 private:
  std::string text_;
  bool editing_ = false;
  std::function<void()> value_set_;
  std::function<void()> edit_begins_;
  std::function<void()> text_changed_;
};

class CReportItemActiveFilterRule {
 public:
  struct Choice {
    std::string caption;
    int data = 0;  // 0 "<any>", 1 "Yes", 2 "No"
  };
  // Starts at "Yes". `changed` runs after every choice.
  explicit CReportItemActiveFilterRule(std::function<void()> changed);

  static const std::vector<Choice>& Choices();
  // The choice at `index` of Choices(): "<any>" gives the empty value, the others their text.
  void Choose(std::size_t index);
  // The value the owner filters with: "" (any), "Yes" or "No".
  const std::string& Text() const { return value_; }
  // The index in Choices() of the value.
  std::size_t ChoiceIndex() const;
  // Grey "<any>" while the value is empty, else the value in black bold.
  FilterCellLook Look() const;

 private:
  std::string value_;
  std::function<void()> changed_;
};
