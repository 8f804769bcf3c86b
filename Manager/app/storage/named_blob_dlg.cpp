/*
 * Edits one named blob, that is its name, description and text content, with kind-dependent extras
 * such as a section index or a type choice. Build creates the controls and DoModal fills them from
 * the header and content given to the constructor. Text exists in two forms, stored and shown: the
 * last stored text is kept beside each box and is needed to convert the box back. ApplyChanges
 * collects the stored forms, lets PlanBlobSave choose between nothing, add, edit and rename, and
 * ends the dialog only on success. The derived classes fix the kind, and the field collection also
 * folds its type into the stored content.
 */
#include "Manager/app/storage/named_blob_dlg.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/system/errc.hpp>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "Manager/app/base/close_question.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/edit_with_cursor_callback.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/editor_dlg_base.h"
#include "Manager/app/dialogs/editor_filter_dlg.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "core/files.h"

namespace {

constexpr int kBlobIdApply = 3032;
constexpr int kBlobIdCancel = 3042;
constexpr int kBlobIdHelp = 1000;
constexpr int kBlobIdImportExport = 3043;
constexpr int kBlobIdNameLabel = 3012;
constexpr int kBlobIdName = 3027;
constexpr int kBlobIdTypeLabel = 3081;
constexpr int kBlobIdType = 3080;
constexpr int kBlobIdDescriptionLabel = 3013;
constexpr int kBlobIdDescription = 3028;
constexpr int kBlobIdContentLabel = 3015;
constexpr int kBlobIdContent = 3026;
constexpr int kBlobIdCountLabel = 3014;
constexpr int kBlobIdIndex = 3005;
constexpr int kBlobIdSort = 3050;
// The export and import commands, as other windows may send them.
constexpr int kBlobCmdExport = 207;
constexpr int kBlobCmdImport = 3049;

wxString BlobText(std::uint32_t id) { return ToWx(LoadResString(id)); }

std::wstring BoxWide(const wxTextCtrl& box) { return box.GetValue().ToStdWstring(); }

}  // namespace

// The header is moved into m_header and is read from there afterwards, as the parameter may be
// left empty. The boxes are not filled here but in DoModal, when the derived constructor has run
// as well.
CNamedBlobDlg::CNamedBlobDlg(wxWindow* parent, console::BlobKind kind, bool is_new,
                             strg::BlobHeader&& header, const std::string& content,
                             bool read_only)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER,
               console::BlobKindOf(kind).help_key),
      m_kind(kind),
      m_new(is_new),
      m_readOnly(read_only),
      m_header(std::move(header)),
      m_initialContent(content),
      m_descriptionStored(m_header.description),
      m_storage(GetConsoleInterface<IStorageExtra>()) {
  Build();
}

// The kind's BlobKindInfo decides which controls exist. The index, its count label and the sort
// button are made only with has_index, and the type choice only with has_type, so code shared by
// the kinds must test for them before use.
void CNamedBlobDlg::Build() {
  const console::BlobKindInfo& info = Info();
  const int margin = ConvertDialogToPixels(wxSize(7, 0)).GetWidth();
  const int gap = ConvertDialogToPixels(wxSize(3, 0)).GetWidth();

  auto* name_label = new wxStaticText(this, kBlobIdNameLabel, "Name:");
  m_name = new wxTextCtrl(this, kBlobIdName);
  auto* description_label = new wxStaticText(this, kBlobIdDescriptionLabel, "Description:");
  const long description_style = info.has_index ? wxTE_MULTILINE | wxTE_WORDWRAP | wxVSCROLL : 0;
  // The width of -1 leaves the width to the sizer; only the height is fixed for the multi-line
  // form.
  m_description = new wxTextCtrl(
      this, kBlobIdDescription, wxString(), wxDefaultPosition,
      info.has_index ? ConvertDialogToPixels(wxSize(-1, 30)) : wxDefaultSize, description_style);
  m_contentLabel = new wxStaticText(this, kBlobIdContentLabel, ToWx(info.content_label));
  // Lines scroll sideways, so the box's lines are the text's lines, which the index counts.
  const long content_style = wxTE_MULTILINE | wxHSCROLL | wxTE_DONTWRAP | wxTE_NOHIDESEL;
  // Only kinds with an index need to follow the caret, so the others get a plain text control. The
  // callback may capture `this` because the control is a child window and is destroyed with the
  // dialog.
  if (info.has_index) {
    auto* tracked = new CEditWithCursorCallback(this, kBlobIdContent, wxString(),
                                                wxDefaultPosition, wxDefaultSize, content_style);
    tracked->SetCallback(
        [this](long character, long line) { SelectSectionAtLine(character, line); });
    m_content = tracked;
  } else {
    m_content = new wxTextCtrl(this, kBlobIdContent, wxString(), wxDefaultPosition,
                               wxDefaultSize, content_style);
  }
  m_content->SetMinSize(ConvertDialogToPixels(wxSize(150, 60)));
  CEditorDlgBase::SetEditorFont(m_content);

  auto* help = CreateHelpButton(this, kBlobIdHelp);
  m_importExport = CreateMenuButton(this, kBlobIdImportExport, LoadResString(31167));
  const wxSize button_size = ConvertDialogToPixels(wxSize(68, 16));
  m_apply = new wxButton(this, kBlobIdApply, BlobText(m_new ? 31040 : 31022), wxDefaultPosition,
                         button_size);
  auto* cancel = new wxButton(this, kBlobIdCancel, BlobText(31023), wxDefaultPosition,
                              button_size);
  m_apply->SetDefault();
  m_apply->Enable(!m_readOnly);

  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* name_column = new wxBoxSizer(wxVERTICAL);
  name_column->Add(name_label, 0, wxBOTTOM, gap);
  name_column->Add(m_name, 0, wxEXPAND);
  if (info.has_type) {
    // The name and the type stand on one line, the name taking four fifths.
    auto* type_label = new wxStaticText(this, kBlobIdTypeLabel, "Type:");
    m_type = new wxChoice(this, kBlobIdType);
    // The order of these entries matters: CFieldCollectionDlg takes row 1 as CSV and row 0 as the
    // regular expression type.
    m_type->Append("RegExp Extractors");
    m_type->Append("CSV Field Names");
    m_type->SetSelection(0);
    m_type->Enable(!m_readOnly);
    // The name box takes the type box's height, so that the two stand on one line.
    m_name->SetMinSize(wxSize(-1, m_type->GetBestSize().GetHeight()));
    auto* type_column = new wxBoxSizer(wxVERTICAL);
    type_column->Add(type_label, 0, wxBOTTOM, gap);
    type_column->Add(m_type, 0, wxEXPAND);
    auto* line = new wxBoxSizer(wxHORIZONTAL);
    line->Add(name_column, 4, wxALIGN_BOTTOM | wxRIGHT, margin);
    line->Add(type_column, 1, wxALIGN_BOTTOM);
    top->Add(line, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  } else {
    top->Add(name_column, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  }
  top->Add(description_label, 0, wxLEFT | wxRIGHT | wxTOP, margin);
  top->AddSpacer(gap);
  top->Add(m_description, 0, wxEXPAND | wxLEFT | wxRIGHT, margin);

  auto* content_column = new wxBoxSizer(wxVERTICAL);
  content_column->Add(m_contentLabel, 0, wxBOTTOM, gap);
  content_column->Add(m_content, 1, wxEXPAND);
  if (info.has_index) {
    m_countLabel = new wxStaticText(this, kBlobIdCountLabel, ToWx(console::SectionCountLabel(0)));
    m_index = new wxListBox(this, kBlobIdIndex, wxDefaultPosition,
                            ConvertDialogToPixels(wxSize(60, 40)), 0, nullptr, wxLB_SINGLE);
    CEditorDlgBase::SetEditorFont(m_index);
    m_sort = new wxButton(this, kBlobIdSort, ToWx("\xE2\x86\x93 Sort Alphabetically"));
    auto* index_column = new wxBoxSizer(wxVERTICAL);
    index_column->Add(m_countLabel, 0, wxBOTTOM, gap);
    index_column->Add(m_index, 1, wxEXPAND);
    index_column->Add(m_sort, 0, wxEXPAND | wxTOP, gap);
    auto* body = new wxBoxSizer(wxHORIZONTAL);
    // Content and index share the width four to one and both grow with the window's height.
    body->Add(content_column, 4, wxEXPAND | wxRIGHT, margin);
    body->Add(index_column, 1, wxEXPAND);
    top->Add(body, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  } else {
    top->Add(content_column, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  }

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(help, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap * 2);
  buttons->Add(m_importExport, 0, wxALIGN_CENTER_VERTICAL);
  buttons->AddStretchSpacer();
  buttons->Add(m_apply, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, margin);
  buttons->Add(cancel, 0, wxALIGN_CENTER_VERTICAL);
  top->Add(buttons, 0, wxEXPAND | wxALL, margin);
  SetSizer(top);
  SetOpeningSize(*this, info.has_index ? wxSize(410, 264) : wxSize(370, 264));

  help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    ShowHelpTopic(this, GetConsoleInterface<IManager>(), Info().help_key);
  });
  m_importExport->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ShowImportExportMenu(); });
  m_apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ApplyChanges(); });
  // The button ends at once; Escape and the close box ask first.
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  AskBeforeClosing(*this, [this] { OnCancel(); });
  // Bound on the dialog itself, so a menu command sent to the window reaches the same methods as
  // the button's menu.
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { ExportToFile(); }, kBlobCmdExport);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { ImportFromFile(); }, kBlobCmdImport);
  if (info.has_index) {
    // ChangeValue sends no wxEVT_TEXT, so this runs for typing but not when code replaces the
    // text. Such code has to call UpdateSectionIndex itself, as SortSections and ImportFile do.
    m_content->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
      event.Skip();
      UpdateSectionIndex();
    });
    // Fires for the user's picks only. SetSelection on the list sends no event, so a caret move
    // that updates the list does not come back here and change the text selection.
    m_index->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& event) {
      SelectSection(event.GetSelection());
    });
    m_sort->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { SortSections(); });
  }
}

int CNamedBlobDlg::DoModal() {
  SetTitle(ToWx(console::BlobEditorTitle(m_kind, m_new, m_readOnly)));
  m_name->ChangeValue(ToWx(m_header.name));
  m_descriptionStored = m_header.description;
  m_description->ChangeValue(console::ShownFromStored(m_header.description));
  // Filled before the index is built, because UpdateSectionIndex scans the text in the box.
  SetContentText(m_initialContent);
  if (Info().has_index) UpdateSectionIndex();
  RestoreWindowSize(*this, Info().help_key);
  CentreOnParent();
  int code = wxID_CANCEL;
  {
    ScopedOpenDialog open(*this);
    code = ShowModal();
  }
  // The size is stored however the dialog ended, after a cancel too.
  StoreWindowSize(*this, Info().help_key, {});
  return code == wxID_OK ? wxID_OK : wxID_CANCEL;
}

// Sets the box and m_boxStored together. BoxStoredText converts the box with m_boxStored as its
// reference, so changing one alone would convert the text against some other content.
void CNamedBlobDlg::SetBoxText(const std::string& stored) {
  m_boxStored = stored;
  m_content->ChangeValue(console::ShownFromStored(stored));
}

std::string CNamedBlobDlg::BoxStoredText() const {
  return console::StoredFromShown(BoxWide(*m_content), m_boxStored);
}

// Works like BoxStoredText, with m_descriptionStored as the reference; code that replaces the
// description box must set both.
std::string CNamedBlobDlg::DescriptionStored() const {
  return console::StoredFromShown(BoxWide(*m_description), m_descriptionStored);
}

void CNamedBlobDlg::SetContentText(const std::string& stored) { SetBoxText(stored); }

std::string CNamedBlobDlg::GetStoredContent() const { return BoxStoredText(); }

// Rescans the whole shown text and refreshes the list, the section starts and the count label. It
// returns at once for kinds without an index, so callers need not check.
void CNamedBlobDlg::UpdateSectionIndex() {
  if (m_index == nullptr) return;
  console::SectionIndex scanned = console::ScanSections(BoxWide(*m_content));
  // Typing inside a section leaves the names alone: the list keeps its rows and selection.
  if (scanned.names != m_sections.names) {
    // Freezing holds back repainting while the rows are rebuilt, which avoids flicker.
    m_index->Freeze();
    m_index->Clear();
    for (const std::wstring& name : scanned.names)
      m_index->Append(wxString(console::SectionRowText(name)));
    m_index->Thaw();
  }
  // Replaced even when the names are the same, because the positions may have moved: one character
  // typed in the first section turns starts of 0, 20, 45 into 0, 21, 46.
  m_sections = std::move(scanned);
  m_countLabel->SetLabel(ToWx(console::SectionCountLabel(m_sections.names.size())));
}

// Makes the list follow the caret. A line outside the sections clears the selection, and so does a
// row the list does not have, in case the scan and the list are out of step.
void CNamedBlobDlg::SelectSectionAtLine(long /*character*/, long line) {
  if (m_index == nullptr) return;
  const auto row = console::SectionAtLine(m_sections, line);
  if (!row || *row >= m_index->GetCount()) {
    m_index->SetSelection(wxNOT_FOUND);
    return;
  }
  // Moving the caret within one section leaves the list untouched.
  if (m_index->GetSelection() != static_cast<int>(*row))
    m_index->SetSelection(static_cast<int>(*row));
}

// Selects the text from the row's start to the next entry in `starts`, so that array needs one
// entry more than there are rows. With starts of 0, 12, 30, row 1 selects 12 to 30, while row 2 is
// refused because 2 + 1 is not below 3. A negative row, meaning no selection, is refused as well.
void CNamedBlobDlg::SelectSection(int row) {
  if (row < 0 || static_cast<std::size_t>(row) + 1 >= m_sections.starts.size()) return;
  const long last = m_content->GetLastPosition();
  // Both ends are cut back to the end of the text, so a start beyond it cannot give a range
  // outside the box.
  const long from = std::min(m_sections.starts[static_cast<std::size_t>(row)], last);
  const long to = std::min(m_sections.starts[static_cast<std::size_t>(row) + 1], last);
  m_content->SetSelection(from, to);
  m_content->ShowPosition(from);
}

// Sorts the shown text and puts it back in the box. m_boxStored is left alone, so the sorted text
// is still converted against the stored text last loaded and counts as an edit like typed text.
void CNamedBlobDlg::SortSections() {
  if (m_index == nullptr || m_sections.names.empty() || m_content->IsEmpty()) return;
  const std::wstring sorted = console::SortSectionsText(BoxWide(*m_content));
  m_content->ChangeValue(wxString(sorted));
  UpdateSectionIndex();
}

void CNamedBlobDlg::ShowImportExportMenu() {
  // The order of the entries must match the cases below: 0 exports and 1 imports. Other results,
  // such as a dismissed menu, do nothing.
  const std::vector<std::string> entries{LoadResString(31005), LoadResString(31006)};
  switch (ChooseFromMenuBelow(*this, *m_importExport, entries)) {
    case 0:
      ExportToFile();
      return;
    case 1:
      ImportFromFile();
      return;
    default:
      return;
  }
}

void CNamedBlobDlg::ShowFailure(console::BlobFailure failure,
                                const boost::system::error_code& ec) {
  CErrMessageDlg err(console::BlobFailureTitle(failure), this);
  err.Message = console::BlobFailureMessage(failure, ec);
  // The failure's numeric value is the index into the kind's keywords, so the order of the enum
  // and of that table must stay in step.
  err.SupportKeyword = Info().keywords[static_cast<int>(failure)];
  err.DoModal();
}

void CNamedBlobDlg::ExportToFile() {
  const console::BlobKindInfo& info = Info();
  // Taken from the boxes, so the file holds the current edits even if they have not been applied.
  const std::string text = console::BlobFileText(DescriptionStored(), GetStoredContent());
  wxFileDialog ask(this, wxFileSelectorPromptStr, wxString(),
                   m_name->GetValue() + "." + info.extension, ToWx(info.file_filter),
                   wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (ask.ShowModal() != wxID_OK) return;
  std::filesystem::path path(FromWx(ask.GetPath()));
  // The extension is kept without its dot. With "txt", a chosen name of "list" becomes "list.txt",
  // while "a.b" already has an extension and stays as it is.
  if (!path.has_extension()) path += std::string(".") + info.extension;
  auto written = core::WriteFileData(path, text, core::WriteMode::Overwrite);
  if (!written) ShowFailure(console::BlobFailure::kExport, written.error());
}

void CNamedBlobDlg::ImportFromFile() {
  wxFileDialog ask(this, wxFileSelectorPromptStr, wxString(), wxString(),
                   ToWx(Info().import_filter), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (ask.ShowModal() != wxID_OK) return;
  ImportFile(std::filesystem::path(FromWx(ask.GetPath())));
}

// Loads a file into the boxes without storing anything; that is left to ApplyChanges. If the file
// cannot be read, the boxes keep their contents and the result is false.
bool CNamedBlobDlg::ImportFile(const std::filesystem::path& file) {
  auto bytes = console::ReadBlobImportFile(file);
  if (!bytes) {
    ShowFailure(console::BlobFailure::kImport, bytes.error());
    return false;
  }
  console::BlobFileParts parts = console::SplitBlobFile(*bytes);
  // Only a file that carries a description replaces the name and description. The name is then the
  // file name without its last extension, so "web.list.txt" gives "web.list". Other files replace
  // just the content.
  if (parts.description) {
    m_name->ChangeValue(ToWx(file.stem().string()));
    m_descriptionStored = *parts.description;
    m_description->ChangeValue(console::ShownFromStored(*parts.description));
  }
  SetContentText(parts.content);
  UpdateSectionIndex();
  return true;
}

// Gathers the edited blob from the boxes, stores it as PlanBlobSave decides and ends with wxID_OK.
// After a refusal or a reported failure the dialog stays open with the edits intact.
void CNamedBlobDlg::ApplyChanges() {
  if (m_readOnly) return;
  if (m_name->IsEmpty()) {
    wxMessageDialog box(this, "Please enter a name.", GetTitle(), wxOK | wxICON_WARNING);
    box.ShowModal();
    m_name->SetFocus();
    return;
  }
  strg::BlobHeader edited;
  edited.name = FromWx(m_name->GetValue());
  edited.description = DescriptionStored();
  const std::string content = GetStoredContent();
  if (Info().has_index) {
    // Scanned again so that the stored count belongs to exactly this text: three sections give a
    // count of 3. Kinds without an index have their entries counted from the stored content
    // instead.
    UpdateSectionIndex();
    edited.count = static_cast<std::int64_t>(m_sections.names.size());
  } else {
    edited.count = console::FilterListCount(content);
  }

  const std::string kind = Info().kind;
  boost::system::error_code failed;
  // The storage calls below use the pointer unchecked, so its absence is reported here as a failed
  // add or edit.
  if (m_storage == nullptr) {
    ShowFailure(m_new ? console::BlobFailure::kAdd : console::BlobFailure::kEdit,
                boost::system::errc::make_error_code(boost::system::errc::invalid_argument));
    return;
  }
  // Set before each storage call to name the step about to run, so the message after the switch
  // fits the step that failed.
  console::BlobFailure failure = console::BlobFailure::kAdd;
  switch (console::PlanBlobSave(m_new, m_header, m_initialContent, edited, content)) {
    // Leaves `failed` unset, so an unchanged blob ends the dialog as a success without a storage
    // call.
    case console::BlobSave::kNothing:
      break;
    case console::BlobSave::kAdd:
      if (auto added = m_storage->AddNamedBlob(kind, edited, content); !added)
        failed = added.error();
      break;
    case console::BlobSave::kEdit:
      failure = console::BlobFailure::kEdit;
      if (auto saved = m_storage->EditNamedBlob(kind, edited, content); !saved)
        failed = saved.error();
      break;
    // The blob is added under its new name before the old one is deleted. Renaming "a" to "b" can
    // thus end with both stored if the delete fails, but a failed add leaves "a" in place because
    // the delete is skipped.
    case console::BlobSave::kRename:
      failure = console::BlobFailure::kRenameAdd;
      if (auto added = m_storage->AddNamedBlob(kind, edited, content); !added) {
        failed = added.error();
        break;
      }
      failure = console::BlobFailure::kRenameDelete;
      // m_header must still hold the old name here, which is why it is replaced only after the
      // whole save has succeeded.
      if (auto deleted = m_storage->DeleteNamedBlob(kind, m_header.name); !deleted)
        failed = deleted.error();
      break;
  }
  if (!failed) {
    m_header = std::move(edited);
    EndModal(wxID_OK);
    return;
  }
  // A lost session has ended this dialog already.
  if (!IsModal()) return;
  ShowFailure(failure, failed);
}

void CNamedBlobDlg::OnCancel() {
  if (!m_readOnly) {
    // Compared in stored form, the form ApplyChanges would save, and against the values the dialog
    // was opened with. Edits undone by hand therefore raise no question, while an import that
    // changes them does.
    const bool unchanged = FromWx(m_name->GetValue()) == m_header.name &&
                           DescriptionStored() == m_header.description &&
                           GetStoredContent() == m_initialContent;
    if (!unchanged) {
      wxMessageDialog box(this, BlobText(31025), BlobText(31024),
                          wxOK | wxCANCEL | wxICON_WARNING);
      if (box.ShowModal() != wxID_OK) return;
    }
  }
  EndModal(wxID_CANCEL);
}

CFieldDictionaryDlg::CFieldDictionaryDlg(wxWindow* parent, bool is_new,
                                         strg::BlobHeader&& header, const std::string& content,
                                         bool read_only)
    : CNamedBlobDlg(parent, console::BlobKind::kFieldDictionary, is_new, std::move(header),
                    content, read_only) {}

// Build makes m_type only for kinds with has_type, and this class uses it unchecked, so its kind
// must keep that flag. The base constructor has already run Build when the handler is bound.
CFieldCollectionDlg::CFieldCollectionDlg(wxWindow* parent, bool is_new,
                                         strg::BlobHeader&& header, const std::string& content,
                                         bool read_only)
    : CNamedBlobDlg(parent, console::BlobKind::kFieldCollection, is_new, std::move(header),
                    content, read_only) {
  m_type->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { UpdateContentLabel(); });
}

// Splits the stored text into the type, kept by the choice control, and the text shown in the box.
// The type is selected first because UpdateContentLabel reads it from the control.
void CFieldCollectionDlg::SetContentText(const std::string& stored) {
  const console::FieldCollectionText parsed = console::ParseFieldCollectionText(stored);
  m_type->SetSelection(parsed.csv ? 1 : 0);
  SetBoxText(parsed.shown);
  UpdateContentLabel();
}

// The reverse of SetContentText: joins the box's text and the selected type again, so the type is
// saved as part of the content and needs no header field.
std::string CFieldCollectionDlg::GetStoredContent() const {
  return console::FieldCollectionStored(BoxStoredText(), m_type->GetSelection() == 1);
}

// Selecting a type in code sends no wxEVT_CHOICE, so SetContentText calls this itself; the bound
// handler covers the user's choices.
void CFieldCollectionDlg::UpdateContentLabel() {
  ContentLabel().SetLabel(ToWx(console::FieldCollectionLabel(m_type->GetSelection() == 1)));
}

CFilterListDlg::CFilterListDlg(wxWindow* parent, bool is_new, strg::BlobHeader&& header,
                               const std::string& content, bool read_only)
    : CNamedBlobDlg(parent, console::BlobKind::kFilterList, is_new, std::move(header), content,
                    read_only) {}
