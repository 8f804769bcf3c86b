#include "Manager/app/collector/sets_writer.h"

#include <boost/json.hpp>
#include <string>

#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/shell/interfaces.h"

// ---- CPGIStoragePath ----

CPGIStoragePath::CPGIStoragePath(const wxString& label, const wxString& name)
    : wxStringProperty(label, name, wxString()) {
  ChangeFlag(wxPG_PROP_READONLY, true);
}

void CPGIStoragePath::FillPath(IServer& server) {
  const auto dir = server.GetStorageDir();
  if (dir) {
    SetValue(ToWx(dir->string()));
    return;
  }
  wxPropertyGrid* grid = GetGrid();
  CErrMessageDlg dlg("Unable to Get Storage Folder",
                     grid != nullptr ? wxGetTopLevelParent(grid) : nullptr);
  dlg.Message = dir.error().message();
  dlg.SupportKeyword = "BRD_ERR_GET_STORAGE_DIR";
  dlg.DoModal();
}

// ---- CSetsWriter ----

CSetsWriter::CSetsWriter(IServer& server) : m_server(server) {}

void CSetsWriter::Create(wxWindow* parent) {
  CreateGrid(parent, 4950, "Syslog Storage",
             "These settings control how incoming messages are saved in the main syslog "
             "storage.",
             0.4);
  wxPropertyGrid* grid = Grid();
  wxPGProperty* memory = grid->Append(new wxPropertyCategory("Memory Buffer", "memory"));
  memory->SetHelpString("Keeps messages before they are written to the syslog storage.");
  auto* size = new CPGINumber("Buffer size (messages)", sets::kRowBufferSize, m_model.buffer_size);
  size->SetRange(sets::kBufferSizeMin, sets::kBufferSizeMax);
  m_bufferSize = grid->Append(size);
  m_bufferSize->SetHelpString(
      "A larger buffer helps to handle bursts of syslog traffic. New messages are discarded if "
      "the buffer is full.");
  // In place of a slider, over the same 10 to 99: suggested levels beside the edit box, as the
  // other number rows have, and a typed value clamped into the range. (wx's spin editor made
  // its arrows as tall as a row, below the least height the toolkit gives them, and the
  // toolkit warned at each layout.)
  auto* warn = new CPGINumber("Warn if buffer is % full", "warn_level", m_model.warn_level);
  warn->SetRange(sets::kWarnLevelMin, sets::kWarnLevelMax);
  warn->AddConstraints({50, 60, 70, 75, 80, 90});
  m_warnLevel = grid->AppendIn(m_bufferSize, warn);
  m_warnLevel->SetHelpString("A warning will appear in the collector's diagnostic records.");
  grid->Expand(m_bufferSize);

  wxPGProperty* location =
      grid->Append(new wxPropertyCategory("Storage Location", "storage_location"));
  location->SetHelpString("Folder in which received messages are stored.");
  m_path = new CPGIStoragePath("Path", "path");
  grid->Append(m_path);
  m_path->SetHelpString(
      "Shown for information only. This path is not part of the collector configuration. To "
      "change it, use the Storage button on the main toolbar.");
  m_path->FillPath(m_server);
}

void CSetsWriter::Load(const boost::json::value& document) {
  m_model.Load(document);
  m_bufferSize->SetValue(static_cast<long>(m_model.buffer_size));
  m_warnLevel->SetValue(static_cast<long>(m_model.warn_level));
  // The rows clamp what they show; the entries follow them.
  m_model.buffer_size = static_cast<CPGINumber*>(m_bufferSize)->GetNumber();
  Grid()->RefreshGrid();
}

void CSetsWriter::Save(boost::json::value& document, bool validate) {
  Grid()->CommitChangesFromEditor();
  m_model.buffer_size = static_cast<CPGINumber*>(m_bufferSize)->GetNumber();
  m_model.warn_level = static_cast<CPGINumber*>(m_warnLevel)->GetNumber();
  m_model.Save(document, validate);
}
