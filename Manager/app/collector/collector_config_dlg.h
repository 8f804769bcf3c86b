#pragma once
// The collector's whole configuration document on three pages (network interfaces, message
// processing, syslog storage) behind toggle buttons, loaded and saved through ICollector,
// exported to and imported from files, including exports of the previous major version.
// OK saves the loaded document with the pages' sections replaced, so members no page writes
// survive; Esc and the close box ask before discarding what OK would have saved; the Cancel
// button closes at once. Read-only (title mark, OK disabled, no question) when the collector's
// configuration may not be written; the pages and import and export still work.
//
//   CCollectorConfigDlg dlg(main_frame);
//   dlg.DoModal();
// UI thread only.

#include <array>
#include <optional>

#include <boost/json/value.hpp>
#include <wx/dialog.h>

#include "Manager/app/collector/sets_inbound.h"
#include "Manager/app/collector/sets_network.h"
#include "Manager/app/collector/sets_writer.h"
#include "Manager/app/grid/settings_host.h"

class wxButton;
class wxToggleButton;
class ICollector;

class CCollectorConfigDlg : public wxDialog {
 public:
  static constexpr char kHelpKey[] = "ui-collector-config";
  // Controls and menu commands.
  static constexpr int kIdImportExport = 3043;
  static constexpr int kIdExport = 1006;
  static constexpr int kIdImport = 1007;

  explicit CCollectorConfigDlg(wxWindow* parent);
  ~CCollectorConfigDlg() override;

  // Loads the document and runs the dialog: wxID_OK after a save, else wxID_CANCEL (also after
  // a failed load, shown first).
  int DoModal();

  void ShowPage(int index);
  int ShownPage() const { return shown_; }
  // The document of the pages over the loaded one; nothing after an invalid value was shown.
  std::optional<boost::json::value> BuildConfig(bool validate);
  void OnOK();
  // Esc and the close box: with the unsaved-change question.
  void OnCancel();
  void OnExport();
  void OnImport();
  void OnImportExportMenu();

  // For the window's tests.
  bool ReadOnly() const { return read_only_; }
  CSets& Page(int index) { return *pages_[index]; }
  wxButton* OkButton() const { return ok_; }
  wxButton* CancelButton() const { return cancel_; }
  const boost::json::value& Loaded() const { return host_.Loaded(); }

 private:
  ICollector* collector_ = nullptr;
  bool read_only_ = true;
  int shown_ = -1;
  CSetsNetwork network_;
  CSetsInbound inbound_;
  CSetsWriter writer_;
  std::array<CSets*, 3> pages_;
  SettingsHost host_;
  std::array<wxToggleButton*, 3> page_buttons_{};
  wxButton* import_export_ = nullptr;
  wxButton* ok_ = nullptr;
  wxButton* cancel_ = nullptr;
};
