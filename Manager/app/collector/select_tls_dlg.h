#pragma once
// The allow-lists of one TLS listener of the collector: the clients it has recorded (refused
// ones) with a check box each; Apply makes the checked rows the allowed list. The fingerprints
// and the client-names dialog are this one class told which list it edits (see
// Manager/shell/tls_allow_list.h for the rules of the rows). Read-only when the collector's
// configuration may not be edited: no check box changes, Apply disabled, Cancel never asks.
//
//   CSelectTlsFingerprintsDlg dlg(owner, "0.0.0.0", 6514);
//   if (dlg.DoModal() == wxID_OK) ...  // the allowed list was written
// UI thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wx/dialog.h>
#include <wx/object.h>

#include "Manager/shell/tls_allow_list.h"

class wxButton;
class wxDataViewCtrl;
class wxMenu;
class wxPanel;
class CTlsAllowListModel;
class ICollector;

class CSelectTlsListDlg : public wxDialog {
 public:
  // Menu commands of the rows.
  static constexpr int kIdSetChecks = 10352;
  static constexpr int kIdClearChecks = 10353;
  static constexpr int kIdInvertChecks = 10354;

  CSelectTlsListDlg(wxWindow* parent, console::TlsListKind kind, std::string address,
                    std::uint16_t port);
  ~CSelectTlsListDlg() override;

  // Reads both lists and runs the dialog; wxID_OK after a successful Apply, wxID_CANCEL
  // otherwise (also when a list could not be read: the dialog is then never shown).
  int DoModal();

  void OnApply();
  // Esc, the close box and the Cancel button: asks before discarding changed check boxes.
  void OnCancel();
  // The row commands, on the selected rows; nothing when read-only.
  void InvertSelected();
  void OnRowsCommand(int id);
  // The menu of a right click; null when read-only.
  std::unique_ptr<wxMenu> MakeContextMenu() const;

  // For the window's tests.
  const std::vector<console::TlsAllowRow>& Rows() const { return rows_; }
  void SelectRows(const std::vector<std::size_t>& rows);
  bool ReadOnly() const { return read_only_; }
  wxDataViewCtrl* List() const { return list_; }
  wxButton* ApplyButton() const { return apply_; }
  console::TlsListKind Kind() const { return kind_; }

 private:
  bool LoadGrid();
  void RefreshTitle();
  void SetSelected(int state);  // 0 clear, 1 set, -1 invert
  void ShowListError(const std::string& text);

  console::TlsListKind kind_;
  std::string address_;
  std::uint16_t port_;
  ICollector* collector_ = nullptr;
  bool read_only_ = true;
  std::vector<console::TlsAllowRow> rows_;
  std::vector<bool> initial_;
  wxObjectDataPtr<CTlsAllowListModel> model_;
  wxDataViewCtrl* list_ = nullptr;
  wxPanel* empty_ = nullptr;  // shown in the list's place while it has no rows
  wxButton* apply_ = nullptr;
};

class CSelectTlsFingerprintsDlg : public CSelectTlsListDlg {
 public:
  CSelectTlsFingerprintsDlg(wxWindow* parent, std::string address, std::uint16_t port)
      : CSelectTlsListDlg(parent, console::TlsListKind::kFingerprints, std::move(address), port) {}
};

class CSelectTlsNamesDlg : public CSelectTlsListDlg {
 public:
  CSelectTlsNamesDlg(wxWindow* parent, std::string address, std::uint16_t port)
      : CSelectTlsListDlg(parent, console::TlsListKind::kNames, std::move(address), port) {}
};

// Sets the dialog openers through which the TLS listener rows open these dialogs.
void RegisterTlsAllowListOpeners();
