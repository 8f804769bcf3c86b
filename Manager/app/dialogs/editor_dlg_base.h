#pragma once
// What the four expression editors share: a large resizable window for a value that a property
// grid shows on one line. "Apply" copies the controls into the members and ends with 1 without
// checking anything; "Cancel" ends with 2 at once; Escape and the close box end with 2 only
// after the user agrees to lose a change; the end of the remote session ends with 2 without
// asking. The size is kept per user under the key. UI thread only.

#include <cstdint>
#include <string>

#include <wx/dialog.h>

class wxSizer;
class wxTextCtrl;

class CEditorDlgBase : public wxDialog {
 public:
  // Runs the dialog once: 1 after "Apply" (the members hold the result), else 2.
  int DoModal();

  std::string m_caption;  // shown after the editor's name in the title
  std::string m_key;      // help topic and window-size key
  std::string m_text;     // the edited value (UTF-8)

  // The edit-box font: "Courier New" (a fixed-pitch face where it is missing) at the control's
  // size times `scale`. Also for the other editors' text boxes and lists.
  static void SetEditorFont(wxWindow* box, double scale = 1.0);

 protected:
  // `editor_text_id`: the editor's own name in the title; `dialog_units`: the opening size.
  CEditorDlgBase(wxWindow* parent, std::string caption, std::uint32_t editor_text_id,
                 wxSize dialog_units);

  // Puts the members into the controls and runs the first check, before the window shows.
  virtual void OpenControls() = 0;
  // Copies the controls into the members.
  virtual void ReadControls() = 0;
  virtual std::string Title() const;
  virtual std::string SizeKey() const { return m_key; }

  // The row of help, "Apply" and "Cancel", for the bottom of the derived dialog's sizer.
  wxSizer* CreateButtonRow();
  // Lays the top sizer out and gives the window its opening size.
  void FinishLayout(wxSizer* top);
  int Margin() const;

  std::uint32_t m_editorTextId;

 private:
  // Escape and the close box: true when the dialog may end (nothing changed, or the user
  // agreed to lose the change).
  bool MayDiscard();

  wxSize m_openingSize;
  std::string m_openingText;
};
