/*
 * Carries one JSON document from the collector into three settings pages and back. DoModal loads
 * it into the host, and BuildConfig lets the host lay the pages over it; saving, exporting and
 * converting an older file all start from that result. Importing fills the pages and no more, so
 * nothing reaches the collector before OnOK. The host's page callback is the one place that sets
 * shown_, so the page number follows what the host shows and not what was clicked.
 */
#include "Manager/app/collector/collector_config_dlg.h"

#include <filesystem>
#include <string>
#include <utility>

#include <boost/json.hpp>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>

#include "Manager/Settings/collector_config_file.h"
#include "Manager/Settings/settings_document.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "core/files.h"

namespace json = boost::json;

namespace {

// Indexed by page number, in the same order as the captions and pages_: 0 is the network page, 1
// inbound, 2 the writer.
constexpr int kIdPageButtons[] = {3036, 3045, 3039};
constexpr int kIdPageRect = 1202;

wxString CfgText(std::uint32_t id) { return ToWx(LoadResString(id)); }

// A recommendation of 0 means none and adds no line to the error dialog.
void ShowCfgError(wxWindow* parent, std::uint32_t title, const std::string& message,
                  const char* keyword, std::uint32_t recommendation = 0) {
  CErrMessageDlg dlg(LoadResString(title), parent);
  dlg.Message = message;
  dlg.SupportKeyword = keyword;
  if (recommendation != 0) dlg.Recommendations.push_back(LoadResString(recommendation));
  dlg.DoModal();
}

// wxFileDialog reads this as pairs of caption and pattern, so the bars are syntax; the first pair
// is the one preselected.
wxString ConfigFileFilter() {
  return CfgText(12105) + " (*.config.json)|*.config.json|" + CfgText(31113) + " (*.*)|*.*";
}

}  // namespace

// Only the collector may be missing here: the formatter and the server are dereferenced, so both
// must exist before the dialog is built. The pages are declared before host_, which is handed
// their addresses and is therefore destroyed first; keep that order of fields.
CCollectorConfigDlg::CCollectorConfigDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, kHelpKey),
      collector_(GetConsoleInterface<ICollector>()),
      network_(),
      inbound_(*GetConsoleInterface<IFormatter>()),
      writer_(*GetConsoleInterface<IServer>()),
      pages_{&network_, &inbound_, &writer_},
      host_(*this, {&network_, &inbound_, &writer_}) {
  // The access test runs once: a right lost meanwhile shows when saving.
  read_only_ = collector_ == nullptr || !collector_->CanEditCollectorConfig();
  host_.keep_unwritten_members = true;
  wxString title = CfgText(12100);
  if (read_only_) title += " (" + CfgText(31108) + ")";
  SetTitle(title);

  // Dialog units scale with the font of the dialog, so pixel sizes are worked out here, once the
  // window exists.
  const int margin = ConvertDialogToPixels(wxSize(7, 0)).GetWidth();
  const int gap = ConvertDialogToPixels(wxSize(4, 0)).GetWidth();
  const int button_height = ConvertDialogToPixels(wxSize(0, 18)).GetHeight();
  auto* selector = new wxBoxSizer(wxHORIZONTAL);
  const std::uint32_t captions[] = {12101, 12102, 12103};
  // The arrows stand between the buttons, so i = 0 gets none, i = 1 gets control 3012 and i = 2
  // gets 3013.
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      auto* arrow = new wxStaticText(this, i == 1 ? 3012 : 3013, wxString::FromUTF8("\u2794"));
      selector->Add(arrow, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, gap);
    }
    page_buttons_[i] = new wxToggleButton(this, kIdPageButtons[i], CfgText(captions[i]),
                                          wxDefaultPosition, wxSize(-1, button_height));
    selector->Add(page_buttons_[i], 1, wxEXPAND);
    page_buttons_[i]->Bind(wxEVT_TOGGLEBUTTON, [this, i](wxCommandEvent&) { ShowPage(i); });
  }
  auto* placeholder = new wxPanel(this, kIdPageRect);
  host_.CreatePages(*placeholder, {&network_, &inbound_, &writer_});
  // Toggle buttons do not exclude each other, so this loop presses the shown page's button and
  // releases the other two. It must be in place before DoModal calls ShowPage(0), which relies on
  // it to set shown_.
  host_.on_page_shown = [this](CSets& page) {
    for (int i = 0; i < 3; ++i) {
      if (pages_[i] == &page) shown_ = i;
      page_buttons_[i]->SetValue(pages_[i] == &page);
    }
  };

  const wxSize button_size = ConvertDialogToPixels(wxSize(68, 16));
  auto* help = CreateHelpButton(this, kIdEditorHelp);
  // The arrow tells that the button opens a menu, as on the other dialogs' Import / Export.
  import_export_ = new wxButton(this, kIdImportExport, CfgText(31167) + ToWx(" \u25BE"),
                                wxDefaultPosition, ConvertDialogToPixels(wxSize(80, 16)));
  ok_ = new wxButton(this, wxID_OK, CfgText(31022), wxDefaultPosition, button_size);
  cancel_ = new wxButton(this, kIdEditorCancel, CfgText(31023), wxDefaultPosition, button_size);
  ok_->SetDefault();
  ok_->Enable(!read_only_);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(help, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
  buttons->Add(import_export_, 0, wxALIGN_CENTER_VERTICAL);
  buttons->AddStretchSpacer();
  buttons->Add(ok_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, margin);
  buttons->Add(cancel_, 0, wxALIGN_CENTER_VERTICAL);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(selector, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(placeholder, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(buttons, 0, wxEXPAND | wxALL, margin);
  SetSizer(top);
  SetOpeningSize(*this, wxSize(382, 263));
  SetEscapeId(wxID_NONE);  // Esc asks first, through OnCancel

  help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    // shown_ is -1 until a first page has been shown, and the dialog's own topic stands in until
    // then.
    const std::string topic = shown_ >= 0 ? pages_[shown_]->GetHelpId() : kHelpKey;
    ShowHelpTopic(this, GetConsoleInterface<IManager>(), topic);
  });
  import_export_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnImportExportMenu(); });
  ok_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });
  cancel_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  // The event is not skipped, so the default close handling of wxDialog does not run and OnCancel
  // alone decides whether the dialog ends.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnCancel(); });
  // An Escape inside an open edit of a row never gets here: it ends that edit (close_question.h).
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    // Only a bare Escape counts; Shift+Esc, for one, is passed on.
    if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE) return OnCancel();
    event.Skip();
  });
}

CCollectorConfigDlg::~CCollectorConfigDlg() = default;

int CCollectorConfigDlg::DoModal() {
  // A missing collector is turned into an invalid_argument error, so it takes the same way out as
  // a failed load: the message, then wxID_CANCEL with the dialog never shown.
  console::Result<json::value> loaded =
      collector_ != nullptr
          ? collector_->LoadCollectorConfig()
          : console::Result<json::value>(boost::system::in_place_error,
                                         boost::system::errc::make_error_code(
                                             boost::system::errc::invalid_argument));
  if (!loaded) {
    ShowCfgError(GetParent(), 12104, loaded.error().message(), "BRD_ERR_LOAD_COLLECTOR_CONFIG");
    return wxID_CANCEL;
  }
  host_.Load(*loaded);
  ShowPage(0);
  // The size comes before the centring, which works from the current size.
  RestoreWindowSize(*this, kHelpKey);
  CentreOnParent();
  const int code = host_.RunModal();
  StoreWindowSize(*this, kHelpKey, "");
  // Every code other than wxID_OK becomes a cancel, so callers have two outcomes to tell apart.
  return code == wxID_OK ? wxID_OK : wxID_CANCEL;
}

void CCollectorConfigDlg::ShowPage(int index) {
  if (index < 0 || index > 2) return;
  if (index == shown_) {
    page_buttons_[index]->SetValue(true);  // a click on the shown page's button keeps it down
    return;
  }
  // shown_ and the other buttons are left alone here; on_page_shown updates them.
  host_.ShowPage(*pages_[index]);
}

// Only saving asks for validation. Export and the conversion of an older file pass false, but they
// too must test for an empty result.
std::optional<json::value> CCollectorConfigDlg::BuildConfig(bool validate) {
  return host_.BuildDocument(validate, wxString());
}

void CCollectorConfigDlg::OnOK() {
  // Repeats the condition that disables the button, because this method is public and can be
  // called without it.
  if (read_only_ || collector_ == nullptr) return;
  std::optional<json::value> document = BuildConfig(true);
  if (!document) return;
  // Nothing changed: the file stays as it is, however few keys it spells out.
  if (host_.SameAsLoaded(*document)) {
    EndModal(wxID_OK);
    return;
  }
  console::Result<void> saved = collector_->SaveCollectorConfig(*document);
  if (saved) {
    EndModal(wxID_OK);
    return;
  }
  // The dialog is not ended, so the edits stay on the pages and can be saved again or exported.
  ShowCfgError(this, 12222, saved.error().message(), "BRD_ERR_SAVE_COLLECTOR_CONFIG", 12403);
}

void CCollectorConfigDlg::OnCancel() {
  if (!read_only_ && host_.HasUnsavedChanges()) {
    wxMessageDialog box(this, CfgText(31025), CfgText(31024), wxOK | wxCANCEL | wxICON_WARNING);
    // OK in this box means discard; any other answer goes back to editing with the pages
    // untouched.
    if (box.ShowModal() != wxID_OK) return;
  }
  if (IsModal()) EndModal(wxID_CANCEL);
}

void CCollectorConfigDlg::OnImportExportMenu() {
  wxMenu menu;
  menu.Append(kIdExport, CfgText(31005));
  menu.Append(kIdImport, CfgText(31006));
  // GetRect is in the dialog's client coordinates, as the popup call expects, so the menu opens at
  // the button's lower left corner. A dismissed menu returns an id that matches neither command.
  const wxRect at = import_export_->GetRect();
  const int id = GetPopupMenuSelectionFromUser(menu, wxPoint(at.GetLeft(), at.GetBottom()));
  if (id == kIdExport) OnExport();
  if (id == kIdImport) OnImport();
}

void CCollectorConfigDlg::OnExport() {
  // Exports what the pages hold now, saved or not. It is built before the file chooser opens, so a
  // value that stops it shows up before a name is asked for.
  std::optional<json::value> document = BuildConfig(false);
  if (!document) return;
  wxFileDialog ask(this, CfgText(31005), wxString(), "collector.config.json", ConfigFileFilter(),
                   wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (ask.ShowModal() != wxID_OK) return;
  // Only a name without any extension is completed: "site" becomes "site.json", while
  // "site.config" already has one and stays.
  std::string path = FromWx(ask.GetPath());
  // The chooser's filter does not add the extension to a bare name.
  if (std::filesystem::path(path).extension().empty()) path += ".json";
  auto written = core::WriteFileData(path, json::serialize(*document), core::WriteMode::Overwrite);
  if (!written)
    ShowCfgError(this, 12106, written.error().message(), "BRD_ERR_EXPORT_COLLECTOR_CONFIG");
}

void CCollectorConfigDlg::OnImport() {
  wxFileDialog ask(this, CfgText(31006), wxString(), wxString(), ConfigFileFilter(),
                   wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (ask.ShowModal() != wxID_OK) return;
  auto file = core::ReadJsonFile(std::filesystem::path(FromWx(ask.GetPath())));
  if (!file) {
    ShowCfgError(this, 12107, file.error().message(), "BRD_ERR_IMPORT_COLLECTOR_CONFIG");
    return;
  }
  // Both loading cases go to the pages and not to host_, so the document loaded at the start
  // remains the one that OnOK and OnCancel compare with, and an import counts as an unsaved change
  // when it differs.
  switch (ClassifyCollectorImport(*file)) {
    case CollectorImportKind::kCurrent:
      LoadSettingsPages({&network_, &inbound_, &writer_}, *file);
      return;
    case CollectorImportKind::kPrevious: {
      wxMessageDialog ask_convert(this, CfgText(12108), CfgText(12100),
                                  wxYES_NO | wxICON_QUESTION);
      if (ask_convert.ShowModal() != wxID_YES) return;
      // The conversion gets the pages' present document, unsaved edits included, next to the older
      // file. If that document cannot be built, the import stops with the pages as they were.
      std::optional<json::value> current = BuildConfig(false);
      if (!current) return;
      LoadSettingsPages({&network_, &inbound_, &writer_},
                        ConvertCollectorImport(std::move(*current), *file));
      wxMessageDialog told(this, ToWxLines(LoadResString(12110)), CfgText(12100),
                           wxOK | wxICON_INFORMATION);
      told.ShowModal();
      return;
    }
    // Nothing is loaded from such a file, and the pages keep their values.
    case CollectorImportKind::kIgnored:
      return;
  }
}
