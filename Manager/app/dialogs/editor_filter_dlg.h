#pragma once
// The editor of a filter expression, checked on every keystroke with the compiler the server
// uses. Three menus insert standard fields, operators and logical words at the caret.

#include <string>
#include <vector>

#include "Manager/app/dialogs/editor_dlg_base.h"
#include "Manager/shell/expression_editors.h"

class wxButton;

class CEditorFilterDlg : public CEditorDlgBase {
 public:
  // `caption` is kept for the callers; the title always names a filter expression.
  CEditorFilterDlg(wxWindow* parent, std::string caption);

  // What choosing `entry` in a menu of that kind does: the entry, by the menu's rule, in place
  // of the selection of the expression box; the box keeps the focus.
  void InsertEntry(console::InsertKind kind, const std::string& entry);

 private:
  void OpenControls() override;
  void ReadControls() override;
  std::string Title() const override;
  void RunCheck();
  void ShowMenu(wxButton* button, const std::vector<std::string>& entries,
                console::InsertKind kind);

  wxTextCtrl* m_expression = nullptr;
  wxTextCtrl* m_result = nullptr;
};

// Shows a pop-up menu of the entries (an empty entry is a separator) below the button's left
// edge and returns the chosen entry's index; -1 when nothing was chosen.
int ChooseFromMenuBelow(wxWindow& owner, wxButton& button, const std::vector<std::string>& entries);

// A button that opens a menu: its label with a downward arrow.
wxButton* CreateMenuButton(wxWindow* parent, int id, const std::string& label);
