#pragma once
// The editor of one account of the management API: user name, password, full name and role on
// a property grid (CPGridUser), saved through IUsers. An existing account's password item holds
// a random marker instead of the password, so the grid shows a mask of the usual length and a
// marker left untouched sends no password. Editing one's own account changes only the full
// name and the password; a new own password needs the current one, which the grid then asks
// for. A role the console does not know is shown as its own text and saved as "keep it".
//
// Built on the stack by the list (CUsersDlg) and run once:
//   CUserDlg dlg(this, user, self, read_only, is_new);
//   if (dlg.DoModal() == wxID_OK) SelectUser(dlg.User().username);
// UI thread only.

#include <string>

#include <wx/dialog.h>
#include <wx/propgrid/props.h>
#include <wx/timer.h>

#include "Manager/app/grid/property_grid.h"
#include "users_db/user.h"

// The password row: masked with "*", and while the user edits it the edit box opens empty;
// an edit that ends empty keeps the value it had (the marker of an unchanged password, or the
// password typed before).
class CPGIUserPassword : public wxStringProperty {
 public:
  CPGIUserPassword(const wxString& label, const wxString& name);
  wxString ValueToString(wxVariant& value, int arg_flags = 0) const override;
  bool StringToValue(wxVariant& variant, const wxString& text, int arg_flags = 0) const override;
};

// The account's grid. Its rows are named "username", "password", "old_password" (only for
// one's own account, when it may be saved), "full_name" and "role".
class CPGridUser : public CPGGridManager {
 public:
  CPGridUser(wxWindow* parent, wxWindowID id, const wxSize& size);

  // Fills the rows. `self` makes the role read-only and, unless `read_only`, adds the current
  // password row; a new account's user name stays editable and its password empty.
  void SetUser(const users::User& user, bool is_new, bool self, bool read_only);
  // The account as shown; with `validate`, throws CSetsError (row name and text) for an empty
  // user name, password, full name, and a new own password without the current one, in this
  // order. A role the console does not know reads as empty.
  users::User GetUser(bool validate);
  // The password to send: empty while the password row holds the marker.
  std::string GetPassword() const;
  // The current password typed for a new own password; empty when there is no such row.
  std::string GetOldPassword() const;

  // The marker that stands for the unchanged password; empty for a new account.
  const std::string& Marker() const { return marker_; }
  wxPGProperty* Item(const char* name) const;

 private:
  std::string marker_;
};

class CUserDlg : public wxDialog {
 public:
  static constexpr char kHelpKey[] = "ui-user";

  CUserDlg(wxWindow* parent, users::User user, bool self, bool read_only, bool is_new);
  ~CUserDlg() override;

  // Runs the dialog: wxID_OK after a successful save, wxID_CANCEL otherwise.
  int DoModal();

  // The account: after a successful save, as saved.
  const users::User& User() const { return user_; }
  CPGridUser& Grid() const { return *grid_; }

  // "✔ Create" / "✔ Apply": reads the grid and saves; stays open on an input error or a failed
  // save. Escape and the close box: asks before discarding changes.
  void OnApply();
  void OnCancelAsk();

 private:
  void FocusItem(wxPGProperty* item);
  void FocusPassword();
  void KeepLayout();

  users::User user_;
  bool self_;
  bool read_only_;
  bool is_new_;
  CPGridUser* grid_ = nullptr;
  wxTimer focus_timer_;
};
