#pragma once
// Resizable dialogs laid out in dialog units with anchors instead of sizers:
//   CResizeAnchors     - each anchored child follows the growth of its window by fractions: its
//                        left and top edges move by `left` and `top` of the growth, its right
//                        and bottom edges by `right` and `bottom`, from where they were when
//                        the anchor was set (0 stays, 1 follows fully);
//   SetResizePercent   - an anchor in whole percentages (left, top, width, height): buttons in
//                        the lower right 100, 100, 0, 0; a list filling the dialog 0, 0, 100,
//                        100; a help button lower left 0, 100, 0, 0; a frame that only widens
//                        0, 0, 100, 0;
//   ResizableDialog    - the base of such dialogs: a help button (F1) that opens the dialog's
//                        topic, the size (and a grid's divider) kept per user under the
//                        dialog's key, the modal run registered as an open dialog (a lost
//                        remote session ends it as cancelled), Escape and the close box asking
//                        the dialog first.
// The dialog's size never goes below its opening size. UI thread only.

#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/gdicmn.h>

class IManager;
class wxButton;
class wxPropertyGrid;

class CResizeAnchors {
 public:
  // Follows the client size of `host` (it binds the host's size event).
  explicit CResizeAnchors(wxWindow& host);

  // Anchors `control` (a child of the host) from its current place and the host's current
  // client size; a control anchored again keeps only the new anchor.
  void SetAnchor(wxWindow& control, double left, double top, double right, double bottom);
  // Places every anchored control for the host's current client size.
  void Apply();
  wxWindow& Host() const { return host_; }

 private:
  struct Anchor {
    wxWindow* control;
    wxRect start;       // the control's place when anchored
    wxSize host_start;  // the host's client size then
    double left, top, right, bottom;
  };
  wxWindow& host_;
  std::vector<Anchor> anchors_;
};

// The anchor of the host's child `id` in percentages; false (nothing set) when the host has
// no such child.
bool SetResizePercent(CResizeAnchors& anchors, int id, int left, int top, int width, int height);
// The same for a control given by its window.
void SetResizePercentWnd(CResizeAnchors& anchors, wxWindow& control, int left, int top, int width,
                         int height);

class ResizableDialog : public wxDialog {
 public:
  static constexpr int kIdHelp = 1000;

  // Runs the dialog once and returns ShowModal's code: the size and divider are restored
  // before, stored after.
  int DoModal();

  CResizeAnchors& Anchors() { return m_anchors; }
  // The key the size and divider are stored under, the help topic's base.
  const std::string& Key() const { return m_key; }

 protected:
  // `dialog_units`: the client size the dialog opens with (and its least size), in dialog
  // units; the title may be set later.
  ResizableDialog(wxWindow* parent, const wxString& title, std::string key, wxSize dialog_units);

  wxPoint DluPoint(int x, int y) const;
  wxSize DluSize(int width, int height) const;
  // The help button at (x, y) in dialog units, anchored lower left.
  wxButton* AddHelpButton(int x, int y);
  // Call once every control is made and anchored: the opening size becomes the least size.
  void FinishAnchors();

  // The help topic the help button opens (the key by default).
  virtual std::string HelpTopic() const { return m_key; }
  // The grid whose divider is kept under the key, and its divider's default share of the
  // grid's width; none by default.
  virtual wxPropertyGrid* DividerGrid() const { return nullptr; }
  virtual double DefaultDivider() const { return 0.35; }
  // Escape and the close box: true when the dialog may end as cancelled (by default it may).
  virtual bool MayCancel() { return true; }

  IManager* m_manager = nullptr;

 private:
  std::string m_key;
  wxSize m_openingUnits;
  CResizeAnchors m_anchors;
};
