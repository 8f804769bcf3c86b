#pragma once
// Dialogs the console's dialogs open in turn (the editors of list rows, of grid rows, the
// editors those open), and how a user opens each by real input: the command that opens the
// first dialog, then a click (and keys for a menu) in each dialog that opens the next. One
// table for every test that walks these dialogs (window sizes, Escape in their pop-ups). For
// window tests (brd_manager_ui_tests).

#include <functional>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/propgrid/editors.h>
#include <wx/propgrid/propgrid.h>
#include <wx/uiaction.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/collector/groups_dlg.h"
#include "Manager/app/dialogs/list_dialog_base.h"
#include "Manager/app/grid/expression_items.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/shell/feature_list_rules.h"
#include "tests/support/wx_input.h"
#include "tests/support/wx_test.h"

namespace brd_test {

// A left click in the middle of `window` once it is on the screen and has stopped moving, that
// returns at once: the click opens a modal dialog or a menu, which runs a loop of its own.
inline void ClickWhenSettled(wxWindow& window) {
  const std::optional<wxPoint> at = SettledSpot(
      [&window]() -> std::optional<wxPoint> {
        if (!window.IsShownOnScreen()) return std::nullopt;
        return window.ClientToScreen(MiddleOf(window));
      },
      kUserStepLimitMs, 3);
  UserClickThenReturn(window,
                                at ? window.ScreenToClient(*at) : MiddleOf(window));
}

// The button of `dialog` whose label (without its mnemonic) holds `label`; null when none.
inline wxButton* ButtonLabelled(wxWindow& dialog, const std::string& label) {
  for (wxWindow* child : dialog.GetChildren()) {
    if (auto* button = wxDynamicCast(child, wxButton)) {
      if (FromWx(button->GetLabelText()).find(label) != std::string::npos) return button;
    } else if (!child->IsTopLevel()) {
      if (wxButton* inside = ButtonLabelled(*child, label)) return inside;
    }
  }
  return nullptr;
}

// What a user does in a dialog to open the next one: input steps (a click, keys for the menu
// the click opened), the last of which opens it.
using DialogOpener = std::function<std::vector<UserStep>(wxDialog&)>;

// A click on the button of a list that adds a row: the row's editor opens.
inline DialogOpener ClickAdd() {
  return [](wxDialog& dialog) {
    std::vector<UserStep> steps;
    auto* list = dynamic_cast<CListDialogBase*>(&dialog);
    steps.emplace_back([list] {
      if (list == nullptr) return ADD_FAILURE() << "the dialog is no list";
      ClickWhenSettled(*list->AddButton());
    });
    return steps;
  };
}

// A click on the button labelled `label`; with `item` (1 the first), the item-th entry of the
// menu the button opens is chosen by keys.
inline DialogOpener ClickButton(std::string label, int item = 0) {
  return [label, item](wxDialog& dialog) {
    std::vector<UserStep> steps;
    wxButton* button = ButtonLabelled(dialog, label);
    steps.emplace_back([button, label] {
      if (button == nullptr) return ADD_FAILURE() << "no button " << label;
      if (!button->IsEnabled()) return ADD_FAILURE() << "the button " << label << " is disabled";
      ClickWhenSettled(*button);
    });
    if (item > 0) {
      steps.emplace_back(MenuOpenedFromNow(), [item] {
        for (int i = 0; i < item; ++i) UserKey(WXK_DOWN);
        UserKeyThenReturn(WXK_RETURN);
      });
    }
    return steps;
  };
}

// The first row of type `Row` in a shown property grid of `window`, with its grid; null when none.
template <class Row>
std::pair<wxPropertyGrid*, Row*> FirstRowOf(wxWindow& window) {
  if (auto* grid = wxDynamicCast(&window, wxPropertyGrid); grid != nullptr && grid->IsShown()) {
    for (wxPropertyGridIterator it = grid->GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it)
      if (auto* row = dynamic_cast<Row*>(*it)) return {grid, row};
  }
  for (wxWindow* child : window.GetChildren()) {
    if (child->IsTopLevel() || !child->IsShown()) continue;
    if (auto found = FirstRowOf<Row>(*child); found.second != nullptr) return found;
  }
  return {nullptr, nullptr};
}

// The grid of the first row of type `Row` in `dialog` and the screen point of that row's name
// once settled; a failure, and nothing, when there is no such row or it is not on the screen.
template <class Row>
std::optional<std::pair<wxPropertyGrid*, wxPoint>> FirstRowNameOnScreen(wxDialog& dialog) {
  auto [grid, row] = FirstRowOf<Row>(dialog);
  if (row == nullptr) {
    ADD_FAILURE() << "no row " << typeid(Row).name();
    return std::nullopt;
  }
  const std::optional<wxPoint> at = SettledLabelOnScreen(*grid, *row);
  if (!at) {
    ADD_FAILURE() << "the row's name is not on the screen";
    return std::nullopt;
  }
  return std::pair{grid, *at};
}

// A double click on the name of the first row of type `Row`: its editor opens.
template <class Row>
DialogOpener DoubleClickRow() {
  return [](wxDialog& dialog) {
    std::vector<UserStep> steps;
    steps.emplace_back([&dialog] {
      const auto found = FirstRowNameOnScreen<Row>(dialog);
      if (!found) return;
      wxUIActionSimulator input;
      input.MouseMove(found->second);
      input.MouseDblClick();
    });
    return steps;
  };
}

// A click on the name of the first row of type `Row`, then on the first button the row shows
// once selected (with `label`, the first button of that caption): its editor opens.
template <class Row>
DialogOpener ClickRowButton(std::string label = {}) {
  return [label](wxDialog& dialog) {
    std::vector<UserStep> steps;
    steps.emplace_back([&dialog, label] {
      const auto found = FirstRowNameOnScreen<Row>(dialog);
      if (!found) return;
      wxPropertyGrid* grid = found->first;
      UserClick(*grid, grid->ScreenToClient(found->second));
      wxWindow* button = nullptr;
      if (!RunLoopUntil([grid = grid, &button, &label] {
            auto* buttons = dynamic_cast<wxPGMultiButton*>(grid->GetEditorControlSecondary());
            for (unsigned i = 0; buttons != nullptr && i < buttons->GetCount(); ++i) {
              button = buttons->GetButton(i);
              if (label.empty() || FromWx(button->GetLabel()) == label) return true;
            }
            return false;
          }))
        return ADD_FAILURE() << "the row shows no button " << label;
      ClickWhenSettled(*button);
    });
    return steps;
  };
}

// A dialog opened from another one: the command that opens the first, then what the user does in
// each dialog to open the next; the last is the one a test is about. Without a command, `open`
// gives the input (in the main window) that opens the first dialog. `then`, when given, is what
// the user does in the last dialog before the test looks at it (a test sent, to see its
// outcome). With `kind`, the last dialog is of that class: another one in its place (an error
// box) fails the test.
struct NestedDialog {
  std::string name;
  int command;
  std::vector<DialogOpener> path;
  std::function<std::vector<UserStep>()> open = {};
  DialogOpener then = {};
  const std::type_info* kind = nullptr;
};

// The editors of the server's lists: a user's, a secret's, a new certificate's.
inline std::vector<NestedDialog> ServerEditors() {
  return {{"user-editor", kCmdUsers, {ClickAdd()}},
          {"secret-editor", kCmdSecrets, {ClickAdd()}},
          {"certificate-create", kCmdCertificates, {ClickButton("Generate")}}};
}

// The feature editor of each kind of the Add menu, in its order.
inline std::vector<NestedDialog> FeatureEditors() {
  std::vector<NestedDialog> table;
  int item = 0;
  for (const console::FeatureKindEntry& kind : console::FeatureKinds())
    table.push_back(
        {std::string("feature-editor-") + kind.kind, kCmdFeatures, {ClickButton("Add", ++item)}});
  return table;
}

// The editors a feature's rows open: the e-mail feature's editor has a filter row and rows
// formatted from the message.
inline std::vector<NestedDialog> FeatureSubEditors() {
  int email = 0;
  for (const console::FeatureKindEntry& kind : console::FeatureKinds()) {
    ++email;
    if (std::string(kind.kind) == "SE") break;
  }
  return {{"filter-editor", kCmdFeatures, {ClickButton("Add", email),
                                           DoubleClickRow<CPGIFilterEditor>()}},
          {"formatter-editor", kCmdFeatures, {ClickButton("Add", email),
                                              DoubleClickRow<CPGIPrinterEditor>()}}};
}

// The editors of the collector's lists.
inline std::vector<NestedDialog> CollectorEditors() {
  return {{"originator-editor", kCmdOriginators, {ClickAdd()}},
          {"parser-editor", kCmdParsers, {ClickAdd()}},
          {"group-editor", kCmdGroups, {ClickAdd()}}};
}

// The dialogs the rows of the group and parser editors open.
inline std::vector<NestedDialog> CollectorSubEditors() {
  return {{"select-originators", kCmdGroups,
           {ClickAdd(), DoubleClickRow<CPGISelectedOriginators>()}},
          {"extractor-editor", kCmdParsers, {ClickAdd(), ClickRowButton<CPGIExtractorEditor>()}},
          {"multiline-editor", kCmdParsers, {ClickAdd(), ClickRowButton<CPGIMultilineEditor>()}}};
}

// The editors of the storage's named lists and of the views' and reports' lists.
inline std::vector<NestedDialog> StorageAndViewEditors() {
  return {{"filter-list-editor", kCmdFilterLists, {ClickAdd()}},
          {"field-dictionary-editor", kCmdFieldDictionaries, {ClickAdd()}},
          {"field-collection-editor", kCmdFieldCollections, {ClickAdd()}},
          {"view-preset-editor", kCmdViewPresets, {ClickAdd()}},
          {"view-layout-editor", kCmdViewLayouts, {ClickAdd()}},
          {"report-template-editor", kCmdReportTemplates, {ClickAdd()}}};
}

}  // namespace brd_test
