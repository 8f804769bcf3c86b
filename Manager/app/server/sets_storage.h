#pragma once
// CSetsStorage: the storage archive page of the server settings ("/storage/supervisor"). Its
// one category, CStorageArchive, holds the archive rows; the rules behind them are in
// Manager/Settings/archive_reports_pages.h. UI thread only.

#include <string>

#include <boost/json/fwd.hpp>
#include <wx/propgrid/props.h>

#include "Manager/Settings/archive_reports_pages.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/app/grid/sets.h"
#include "storage/supervisor_config.h"

class CPGINumber;
class CPGIWithSecrets;
class CPropertyGridItemEnumWithNotif;

// The archive category. The mode row tells it of every user choice: it warns when the choice
// switches between Daily and Hourly and shows the other rows only while archiving is on.
class CStorageArchive : public wxPropertyCategory, public CPGItemHooks {
 public:
  CStorageArchive(const wxString& label, const wxString& name);

  // Appends the rows under the category, which must be in its grid already. `local`: the
  // folder rows get their "..." buttons (the folders are on this machine).
  void AddChildItems(bool local);
  void Fill(const sets::ArchiveRows& rows);
  sets::ArchiveRows Rows() const;
  // Every row after the mode row is hidden while archiving is off.
  void ApplyVisibility();

  void OnValueChanged(const wxString& text) override;

  CPropertyGridItemEnumWithNotif* mode = nullptr;
  wxPGProperty* location = nullptr;
  CPGIWithSecrets* password = nullptr;
  CPGINumber* keep_days = nullptr;
  wxPGProperty* command = nullptr;
  wxPGProperty* work_folder = nullptr;
  wxPGProperty* run_as = nullptr;
  CPGIWithSecrets* account_password = nullptr;
  CPGINumber* command_timeout = nullptr;

 private:
  std::int32_t Mode() const;

  sets::ArchiveModeTracker m_tracker;
};

class CSetsStorage : public CSets {
 public:
  std::string GetHelpId() const override { return "sets-storage"; }
  void Create(wxWindow* parent) override;
  void Load(const boost::json::value& document) override;
  void Save(boost::json::value& document, bool validate) override;

  CStorageArchive* Archive() const { return m_archive; }

 private:
  strg::SupervisorConfig m_config;
  CStorageArchive* m_archive = nullptr;
};
