#pragma once
// The custom names of the syslog severities and facilities (command 358): a grid of 8 severity
// and 24 facility names, each offering its standard name as the one choice of its drop-down.
// Apply stores each changed list whole and reloads it into the console's name caches; an empty
// name is refused before anything is stored. Escape and the close box ask before dropping
// edits; "✖ Cancel" and a lost session end at once.
//
//   CFacilitySeverityDlg dlg(parent);
//   dlg.DoModal();
// UI thread only.

#include <string>
#include <vector>

#include <wx/dialog.h>

class CPGGridManager;
class IStorageExtra;
class wxButton;
class wxPGProperty;

class CFacilitySeverityDlg : public wxDialog {
 public:
  static constexpr char kHelpKey[] = "ui-severity-facility-names";
  static constexpr unsigned kSeverities = 8;
  static constexpr unsigned kFacilities = 24;

  explicit CFacilitySeverityDlg(wxWindow* parent);

  // Runs the dialog: wxID_OK after Apply, wxID_CANCEL otherwise.
  int DoModal();

  // The names the grid holds now, in number order.
  std::vector<std::string> GetSeverityNames() const;
  std::vector<std::string> GetFacilityNames() const;
  // "✔ Apply": checks, stores the changed lists and ends; stays open after a refusal.
  void OnBnApply();
  // Escape and the close box: ends, after asking when the grid differs from the names loaded.
  void OnCancel();

  // For the window's tests.
  bool ReadOnly() const { return m_readOnly; }
  CPGGridManager& Grid() const { return *m_grid; }
  wxPGProperty* SeverityItem(unsigned n) const;
  wxPGProperty* FacilityItem(unsigned n) const;
  wxButton& ApplyButton() const { return *m_apply; }

 private:
  std::vector<std::string> NamesOf(const wxPGProperty* category) const;
  // Refuses the first empty name of `category` with `message`; true when there was one.
  bool RefuseEmptyName(wxPGProperty* category, const char* message);
  // Stores `names` as `type` and reloads that cache; false after the error dialog.
  bool StoreNames(const char* type, const std::vector<std::string>& names);

  IStorageExtra* m_storage = nullptr;
  bool m_readOnly = true;
  CPGGridManager* m_grid = nullptr;
  wxButton* m_apply = nullptr;
  std::vector<std::string> m_loadedFacilities;
  std::vector<std::string> m_loadedSeverities;
  wxPGProperty* m_facilities = nullptr;
  wxPGProperty* m_severities = nullptr;
};
