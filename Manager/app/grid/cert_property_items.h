#pragma once
// The grid rows in which a certificate's details are entered:
//   CPGIKeyPassword  - a masked password row whose "Generate Random" button fills it and its
//                      companion (the confirmation row) with one generated password;
//   CPGIHostName     - an editable drop-down of the computer's names;
//   CPGISanNames     - the list of subject alternative names, at most 32 CPGISanName rows, with
//                      an "Add" button and the number of rows in its caption;
//   CPGISanName      - one alternative name: its kind ("Type", DNS or IP) and value ("Value")
//                      as children, the row showing both, a "✖" button that removes it;
//   CPropertyGridItemEnumWithNotif - an enumeration row that tells its parent of every edit.
// Rows build their children and buttons when constructed, so they can be appended to a grid
// like any row; the SAN list gets its rows once it is in the grid. Values are read back from the
// rows (GetPassword, GetEntries, ...). UI thread only.

#include <functional>
#include <string>
#include <vector>

#include <wx/propgrid/props.h>

#include "Manager/app/grid/property_grid.h"
#include "Manager/app/grid/property_items.h"
#include "Manager/local/self_signed_cert.h"

class CPropertyGridItemEnumWithNotif : public CPGIWithNotif<wxEnumProperty> {
 public:
  using CPGIWithNotif<wxEnumProperty>::CPGIWithNotif;
};

class CPGIKeyPassword : public CPGIWithButtons<wxStringProperty> {
 public:
  static constexpr int kGenerateButton = 1;

  CPGIKeyPassword(const wxString& label, const wxString& name, const wxString& value = {});

  // The row that gets the same generated password (the confirmation row); may stay null.
  void SetCompanion(wxPGProperty* companion) { companion_ = companion; }
  // Where generated passwords come from (GenerateRandomPassword unless set); it may throw
  // std::runtime_error, whose text is then shown and both rows keep their values.
  void SetPasswordSource(std::function<std::string()> source) { source_ = std::move(source); }

  std::string GetPassword() const;  // UTF-8, untrimmed

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;

 private:
  wxPGProperty* companion_ = nullptr;
  std::function<std::string()> source_;
};

class CPGIHostName : public wxEditEnumProperty {
 public:
  // The list holds GetHostNameCandidates.
  CPGIHostName(const wxString& label, const wxString& name, const wxString& value = {});
};

class CPGISanName : public CPGIWithButtons<wxStringProperty> {
 public:
  static constexpr int kRemoveButton = 1;

  CPGISanName(const wxString& name, int kind, const wxString& value);

  int GetKind() const { return kind_; }
  const wxString& GetSanValue() const { return value_; }
  wxPGProperty* TypeItem() const { return type_item_; }
  wxPGProperty* ValueItem() const { return value_item_; }

  // The row's entry: kind and value without white space at both ends (kind DNS and an empty
  // value for a blank row). Throws CSetsError on the Value row for a value with "," ("Please
  // enter a SAN value.") or an IP value that is no IPv4 or IPv6 address.
  core::SanEntry GetEntry() const;

  // The Value row's list: the local addresses for IP (loopback included), else the host names.
  void FillCandidates();
  // Caption "IP" or "DNS", the value shown on the row.
  void UpdateRow();

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  // A child changed: a new kind empties the value and switches the list.
  void OnValueChanged(const wxString& text) override;

 private:
  int kind_ = core::kSanDns;
  int previous_kind_ = -1;
  wxString value_;
  wxPGProperty* type_item_ = nullptr;
  wxPGProperty* value_item_ = nullptr;
};

class CPGISanNames : public CPGIWithButtons<wxStringProperty> {
 public:
  static constexpr int kAddButton = 1;
  static constexpr unsigned kMaxRows = 32;

  // Rows are added once the list is in a grid: the owner appends it, then calls
  // AddDefaultEntries (or AddEntry).
  explicit CPGISanNames(const wxString& name);

  // Appends a row unless there are 32 already; returns it, or null when refused or while the
  // list is not in a grid.
  CPGISanName* AddEntry(int kind, const wxString& value, bool expand);
  // A DNS row per host-name candidate but "localhost", an IP row per local address but
  // "127.0.0.1" and "::1".
  void AddDefaultEntries();
  // One row for `host` as a connection names it: an IP row for an address (brackets around an
  // IPv6 address dropped), else a DNS row; nothing for an empty text.
  void AddHostEntry(const std::string& host);
  // The entries of the rows with a value, in row order; throws CSetsError for the first row
  // whose value is not valid.
  std::vector<core::SanEntry> GetEntries() const;
  void UpdateCaption();

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  // A row was removed.
  void OnValueChanged(const wxString& text) override;

 private:
  void ApplyCaptionLook();

  int next_row_ = 1;
};
