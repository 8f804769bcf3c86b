/*
 * Runs the lists of stored and installed named blobs and carries their commands to the storage and
 * the editors. CNamedBlobListDlg does the work from a kinds-table entry, and the derived classes
 * only pick the kind. Rows of both groups sit in m_rows: DoModal appends the installed ones first,
 * then RefreshList merges the stored ones in and sets the number for the next new name. Adding,
 * duplicating and opening meet in RunEditor, which refreshes the list after a save. Handlers test
 * IsModal after loading or editing, since the list may have ended meanwhile.
 */
#include "Manager/app/storage/named_blob_lists_dlg.h"

#include <wx/utils.h>

#include <cerrno>
#include <utility>

#include "Manager/app/base/console.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/storage/named_blob_dlg.h"
#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"

namespace {

using console::BlobRow;

wxString BlText(std::uint32_t id) { return ToWx(LoadResString(id)); }

// Without a registered formatter a default one stands in. It is static because the function
// returns a reference, which must outlive the call.
const IFormatter& BlobListFormatter() {
  if (const IFormatter* formatter = GetConsoleInterface<IFormatter>()) return *formatter;
  static const Formatter fallback;
  return fallback;
}

std::string FormatBlobCount(std::int64_t count) {
  return BlobListFormatter().FormatNumber(count);
}

}  // namespace

CNamedBlobListDlg::CNamedBlobListDlg(wxWindow* parent, console::BlobKind kind)
    : CGroupedListDlg(parent,
                      {.help_key = console::BlobListKindOf(kind).help_key,
                       .title = 0,
                       .list_style = wxDV_SINGLE | wxDV_ROW_LINES | wxDV_VERT_RULES,
                       .add_text = 31028,
                       .opening_size = wxSize(442, 176),
                       .keys_in_list_only = true,
                       .empty_double_click_adds = true,
                       .duplicate_text = 31029},
                      wxID_CLOSE),
      m_info(console::BlobListKindOf(kind)),
      m_storage(GetConsoleInterface<IStorageExtra>()) {
  // A missing storage counts as no access; testing it first keeps the access call off a null
  // pointer.
  SetAccess(m_storage == nullptr || !m_storage->GetNamedBlobAccess(m_info.kind),
            ToWx(m_info.title));
  MakeModel({.columns = 3,  // name, count, description
             .value = [](wxVariant& value, const void* row, unsigned col) {
               const auto& blob = *static_cast<const BlobRow*>(row);
               switch (col) {
                 case 0: value = OneLineCell(blob.header.name); break;
                 case 1: value = ToWx(blob.count_text); break;
                 default: value = OneLineCell(blob.header.description); break;
               }
             }});
  // The count column is a little wider than its caption needs with the usual desktop fonts.
  FinishList({{ToWx(m_info.name_caption), 0, 180, wxALIGN_LEFT},
              {ToWx(m_info.count_caption), 1, 90, wxALIGN_CENTER},
              {BlText(31020), 2, 400, wxALIGN_LEFT}},
             0);
}

CNamedBlobListDlg::~CNamedBlobListDlg() = default;

int CNamedBlobListDlg::DoModal() {
  LoadInstalledRows();
  if (!RefreshList()) return wxID_CLOSE;
  return RunLoaded();
}

void CNamedBlobListDlg::LoadInstalledRows() {
  if (m_storage == nullptr) return;
  auto installed = m_storage->EnumInstalledNamedBlobs(m_info.kind);
  // An installation folder that cannot be read only has no rows to show.
  if (!installed) return;
  for (strg::BlobHeader& header : *installed) {
    auto row = std::make_unique<BlobRow>();
    row->type = BlobRow::kInstalled;
    // The count text is made before the header is moved away below. A count of -1 skips the number
    // formatter and hands BlobCountText an empty string; 1200 would be formatted first.
    row->count_text = console::BlobCountText(
        header.count, header.count == -1 ? std::string() : FormatBlobCount(header.count));
    row->header = std::move(header);
    m_rows.push_back(std::move(row));
  }
}

bool CNamedBlobListDlg::RefreshList() {
  std::vector<strg::BlobHeader> headers;
  // The two callbacks share `headers`: the first fills it from the storage, the second merges it
  // into m_rows.
  return ReloadStored(
      [&]() -> console::Result<console::Counter> {
        // A missing storage becomes an ordinary read error and takes the same reporting path as a
        // failed read.
        if (m_storage == nullptr)
          return boost::system::error_code(ENOTCONN, boost::system::generic_category());
        return m_storage->EnumNamedBlobs(m_info.kind, m_changeCounter, headers);
      },
      [&] {
        m_nextNumber = console::MergeStoredRows(m_rows, headers, m_info.prefix, FormatBlobCount);
      },
      "Unable to Load", m_info.enum_keyword);
}

// m_storage is used without a null check: with no storage LoadInstalledRows adds nothing and
// RefreshList fails, so DoModal returns before a row can be selected.
std::optional<std::string> CNamedBlobListDlg::LoadContent(const BlobRow& row) {
  const bool installed = row.type == BlobRow::kInstalled;
  console::Result<std::string> content = std::string();
  {
    // The inner scope ends the busy cursor before an error dialog can open.
    wxBusyCursor busy;
    content = installed ? m_storage->LoadInstalledNamedBlob(m_info.kind, row.header.name)
                        : m_storage->LoadNamedBlob(m_info.kind, row.header.name);
  }
  if (content) return std::move(*content);
  // A list already ended during the load gets no error dialog on top.
  if (IsModal())
    ShowFailure("Unable to Load", content.error().message(),
                installed ? m_info.load_installed_keyword : m_info.load_keyword);
  return std::nullopt;
}

// The header is moved into the editor, so afterwards the name is read from editor->Header(), which
// also gives the new name when the user renamed the blob. After a failed refresh nothing is
// selected.
void CNamedBlobListDlg::RunEditor(bool is_new, strg::BlobHeader header,
                                  const std::string& content, bool read_only) {
  std::unique_ptr<CNamedBlobDlg> editor;
  switch (m_info.editor) {
    case console::BlobKind::kFieldCollection:
      editor = std::make_unique<CFieldCollectionDlg>(this, is_new, std::move(header), content,
                                                     read_only);
      break;
    case console::BlobKind::kFilterList:
      editor =
          std::make_unique<CFilterListDlg>(this, is_new, std::move(header), content, read_only);
      break;
    case console::BlobKind::kFieldDictionary:
      editor = std::make_unique<CFieldDictionaryDlg>(this, is_new, std::move(header), content,
                                                     read_only);
      break;
  }
  const bool ok = editor->DoModal() == wxID_OK;
  // A lost session has ended this list as well.
  if (!IsModal()) return;
  if (ok) {
    if (!RefreshList()) return;
    SelectByName(editor->Header().name);
  }
}

void CNamedBlobListDlg::OnBnAddItem() {
  if (m_readOnly || !IsModal()) return;
  // Installed rows count towards the limit too, since both groups share m_rows.
  if (!RoomForMore(m_rows.size() <= console::kMaxBlobListRows)) return;
  RunEditor(true,
            {console::NumberedName(m_info.prefix, m_nextNumber), console::kNewBlobDescription, 0},
            m_info.new_content, false);
  if (IsModal()) List()->SetFocus();
}

void CNamedBlobListDlg::OnBnCopyItem() {
  if (m_readOnly || !IsModal()) return;
  const BlobRow* row = Selected();
  if (row == nullptr) return;
  // A copy, because the duplicate gets its own name while the selected row keeps its header.
  strg::BlobHeader header = row->header;
  const std::optional<std::string> content = LoadContent(*row);
  if (content) {
    header.name =
        console::DuplicateBlobName(header.name, m_rows, m_info.installed_raise_copies);
    RunEditor(true, std::move(header), *content, false);
  }
  if (IsModal()) List()->SetFocus();
}

void CNamedBlobListDlg::OnBnEditItem() {
  if (!IsModal()) return;
  const BlobRow* row = Selected();
  if (row == nullptr) return;
  const bool installed = row->type == BlobRow::kInstalled;
  // Installed blobs are not edited in place: Yes goes on as a duplicate, No opens the blob
  // read-only, and another answer leaves the list as it was. A read-only list skips the question
  // because OnBnCopyItem would do nothing there.
  if (installed && !m_readOnly) {
    const int answer = AskInstalledOpen(ToWx(m_info.question_caption));
    if (answer == wxID_YES) return OnBnCopyItem();
    if (answer != wxID_NO) return;
  }
  strg::BlobHeader header = row->header;
  const std::optional<std::string> content = LoadContent(*row);
  if (content) RunEditor(false, std::move(header), *content, installed || m_readOnly);
  if (IsModal()) List()->SetFocus();
}

void CNamedBlobListDlg::OnBnDeleteItem() {
  if (m_readOnly || !IsModal()) return;
  // The base class gets the question and the deletion as callbacks by name; the kind supplies the
  // wording and the error keyword.
  DeleteSelected(
      [this](const std::string& name) { return console::DeleteBlobQuestion(m_info, name); },
      [this](const std::string& name) { return m_storage->DeleteNamedBlob(m_info.kind, name); },
      "Unable to Delete", m_info.delete_keyword);
}

CFieldCollectionsDlg::CFieldCollectionsDlg(wxWindow* parent)
    : CNamedBlobListDlg(parent, console::BlobKind::kFieldCollection) {}

CFilterListsDlg::CFilterListsDlg(wxWindow* parent)
    : CNamedBlobListDlg(parent, console::BlobKind::kFilterList) {}

CFieldDictionariesDlg::CFieldDictionariesDlg(wxWindow* parent)
    : CNamedBlobListDlg(parent, console::BlobKind::kFieldDictionary) {}
