#pragma once
// The frame the console's item lists share: a list of rows (or, while there are none, the text
// that says so in its place), optionally a row of controls above it, and below the help, add,
// open and delete buttons on the left and Close on the right. Buttons, context-menu entries and
// the keys Insert, Delete (and Enter where the list asks for it) run the same three commands; a
// right click on a row selects it first. The subclass fills the list, decides what each command
// does and which buttons are enabled, and runs the dialog through RunList.
//
//   class CThingsDlg : public CListDialogBase {
//    public:
//     CThingsDlg()
//         : CListDialogBase(nullptr, {.help_key = "ui-things", .title = 10702,
//                                     .list_style = wxDV_SINGLE, .add_text = 31028,
//                                     .opening_size = wxSize(398, 136)}) {
//       List()->AssociateModel(...);  // columns, events of its own
//       LayOutFrame(nullptr);
//     }
//     int DoModal() { /* load the rows */ return RunList(true); }
//     // MakeContextMenu, UpdateButtons and the three commands
//   };
// UI thread only.

#include <cstdint>
#include <memory>

#include <wx/dialog.h>
#include <wx/gdicmn.h>

class wxButton;
class wxDataViewCtrl;
class wxMenu;
class wxPanel;

class CListDialogBase : public wxDialog {
 public:
  struct Frame {
    const char* help_key = "";  // also the window's name and its size's key
    std::uint32_t title = 0;    // the window's first title
    long list_style = 0;        // wxDV_SINGLE or wxDV_MULTIPLE, and any more of wxDV_*
    std::uint32_t add_text = 0;
    wxSize opening_size;        // in dialog units
    // Insert, Delete and Enter act only while the list has the focus (other controls of the
    // dialog keep them for their text); otherwise Insert and Delete act anywhere, Enter not.
    bool keys_in_list_only = false;
    // A double click on the empty list's text adds a row.
    bool empty_double_click_adds = false;
    // A Duplicate button (3028) after the add button, when not 0: its text.
    std::uint32_t duplicate_text = 0;
  };

  ~CListDialogBase() override;

  // The context menu for a click on a row (true) or on empty space; null when there is none.
  virtual std::unique_ptr<wxMenu> MakeContextMenu(bool on_row) = 0;

  wxDataViewCtrl* List() const { return list_; }
  wxButton* AddButton() const { return add_; }
  wxButton* OpenButton() const { return open_; }
  wxButton* DeleteButton() const { return delete_; }
  wxButton* DuplicateButton() const { return duplicate_; }

 protected:
  CListDialogBase(wxWindow* parent, const Frame& frame);

  // The three commands, whatever started them.
  virtual void OnAddCommand() = 0;
  virtual void OnOpenCommand() = 0;
  virtual void OnDeleteCommand() = 0;
  // Only for a frame with a Duplicate button.
  virtual void OnDuplicateCommand() {}
  // Enables the buttons for the selection; also run when the selection changes.
  virtual void UpdateButtons() = 0;
  // The help button: opens the list's help topic unless a list asks first.
  virtual void OnHelpCommand();

  // Sizes the frame, with `above_list` (may be null) between the top edge and the list.
  void LayOutFrame(wxWindow* above_list);
  // Runs the dialog modally inside the console's open-dialog scope, its size restored before
  // and stored after; centred on the screen or on its parent.
  int RunList(bool centre_on_screen);
  // Shows the list, or the text that says it is empty.
  void ShowListOrEmptyText(bool empty);
  void ShowContextMenu(bool on_row);

 private:
  const char* help_key_;
  bool keys_in_list_only_;
  wxDataViewCtrl* list_ = nullptr;
  wxPanel* empty_ = nullptr;
  wxButton* help_ = nullptr;
  wxButton* add_ = nullptr;
  wxButton* open_ = nullptr;
  wxButton* delete_ = nullptr;
  wxButton* duplicate_ = nullptr;
  wxButton* close_ = nullptr;
  wxSize opening_size_;
};
