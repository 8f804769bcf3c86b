/*
 * Keeps the value and edit state of each filter cell and tells the owner of changes through
 * callbacks. State is updated before a callback runs, so an owner that reads the cell from inside
 * it sees the new value. Looks are worked out from the current value on request, with no cached
 * copy to refresh.
 */
#include "Manager/common/filter_cells.h"

#include <utility>

#include "Manager/common/res_strings.h"

namespace {

constexpr std::uint32_t kGrey = 0x808080;

FilterCellLook LookOf(const std::string& value, bool editing, std::uint32_t placeholder_id) {
  FilterCellLook look;
  if (value.empty() && !editing) {
    look.shown = LoadResString(placeholder_id);
    look.text = kGrey;
    look.bold = false;
  } else {
    look.shown = value;
    look.text = 0;
    look.bold = true;
  }
  return look;
}

void Call(const std::function<void()>& f) {
  if (f) f();
}

}  // namespace

CReportItemTextFilterRule::CReportItemTextFilterRule(std::string text,
                                                     std::function<void()> value_set,
                                                     std::function<void()> edit_begins,
                                                     std::function<void()> text_changed)
    : text_(std::move(text)),
      value_set_(std::move(value_set)),
      edit_begins_(std::move(edit_begins)),
      text_changed_(std::move(text_changed)) {}

void CReportItemTextFilterRule::BeginEdit() {
  if (editing_) return;
  editing_ = true;
  Call(edit_begins_);
}

void CReportItemTextFilterRule::EditChanged(std::string text) {
  // Setting the same text again stops here, so the owner does not filter twice for one value.
  if (text == text_) return;
  text_ = std::move(text);
  Call(text_changed_);
}

void CReportItemTextFilterRule::EndEdit() {
  // An end without a matching BeginEdit(), or a second end, reports nothing.
  if (!editing_) return;
  editing_ = false;
  Call(value_set_);
}

FilterCellLook CReportItemTextFilterRule::Look() const { return LookOf(text_, editing_, 31064); }

CReportItemActiveFilterRule::CReportItemActiveFilterRule(std::function<void()> changed)
    : value_(LoadResString(31011)), changed_(std::move(changed)) {}

const std::vector<CReportItemActiveFilterRule::Choice>& CReportItemActiveFilterRule::Choices() {
  static const std::vector<Choice> choices{
      {LoadResString(31046), 0}, {LoadResString(31011), 1}, {LoadResString(31012), 2}};
  return choices;
}

void CReportItemActiveFilterRule::Choose(std::size_t index) {
  if (index >= Choices().size()) return;
  const Choice& choice = Choices()[index];
  // The choice with data 0 is stored as an empty value, which Look() draws as the placeholder.
  value_ = choice.data == 0 ? std::string() : choice.caption;
  Call(changed_);
}

std::size_t CReportItemActiveFilterRule::ChoiceIndex() const {
  // Starts at 1 because index 0 is the answer for a value that matches no other caption.
  for (std::size_t i = 1; i < Choices().size(); ++i)
    if (Choices()[i].caption == value_) return i;
  return 0;
}

FilterCellLook CReportItemActiveFilterRule::Look() const { return LookOf(value_, false, 31046); }
