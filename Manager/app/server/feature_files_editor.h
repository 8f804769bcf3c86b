#pragma once
// The editor of file-writing features ("WF"): CFPGFwdFiles, a CFPGFwd that adds the category
// CPGCExprtFiles with the target folder and name templates, the file header, the size limit,
// the advanced rows and the message-to-text sections, and reads and writes the whole document.
// How the rows map to the stored record is in Manager/Settings/feature_exporter_rules.h.
// UI thread only.

#include <cstdint>
#include <string>

#include <boost/json/value.hpp>
#include <wx/propgrid/props.h>

#include "Manager/app/grid/filter_category.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/app/server/feature_editor.h"
#include "features/feature_files_exporter_cfg.h"

class CPGIMultilineEditor;
class CPGIMultipartFormatters;
class CPGINumber;
class CPGIPrinterEditor;

// "Limit file size": Yes shows the child "Maximum size (KB)", No hides it (its value is kept
// for a later Yes). Switching to Yes with no size set shows the default size.
class CPGILimitFileSize : public CPGIActive {
 public:
  // `size_kb`: the category's kilobytes, 0 when the loaded record had no limit.
  CPGILimitFileSize(const std::string& caption, std::int32_t* size_kb);

  // Creates the child row; the item must be in a grid.
  void AddChild();
  void SetBool(bool yes);
  void UpdateChildren();
  CPGINumber* SizeItem() const { return m_sizeItem; }

  void OnValueChanged(const wxString& text) override;

 private:
  std::int32_t* m_sizeKb;
  CPGINumber* m_sizeItem = nullptr;
};

class CPGCExprtFiles : public wxPropertyCategory, public CPGItemHooks {
 public:
  CPGCExprtFiles();

  // Creates the rows; the category must be in a grid. Browse buttons only in local mode.
  void Initialize();
  // The record as shown; with `validate` an empty target folder, then an empty file name
  // template, then the sections' own checks throw CSetsError.
  void GetValue(feature::FilesExporterCfg& exp, bool validate);
  void SetValue(const feature::FilesExporterCfg& exp);

  wxPGProperty* FolderItem() const { return m_folderItem; }
  CPGIPrinterEditor* SubdirItem() const { return m_subdirItem; }
  CPGIPrinterEditor* FilenameItem() const { return m_filenameItem; }
  CPGIMultilineEditor* HeaderItem() const { return m_headerItem; }
  CPGILimitFileSize* LimitItem() const { return m_limitItem; }
  wxPGProperty* AdvancedCategory() const { return m_advanced; }
  wxPGProperty* LineEndingsItem() const { return m_lineEndingsItem; }
  CPGINumber* OpenFilesItem() const { return m_openFilesItem; }
  CPGINumber* IdleItem() const { return m_idleItem; }
  CPGIMultipartFormatters* FormattersItem() const { return m_formattersItem; }

 private:
  std::string m_subdir;
  std::string m_filename;
  std::int32_t m_sizeKb = 1000;

  wxPGProperty* m_folderItem = nullptr;
  CPGIPrinterEditor* m_subdirItem = nullptr;
  CPGIPrinterEditor* m_filenameItem = nullptr;
  CPGIMultilineEditor* m_headerItem = nullptr;
  CPGILimitFileSize* m_limitItem = nullptr;
  wxPGProperty* m_advanced = nullptr;
  wxPGProperty* m_lineEndingsItem = nullptr;
  CPGINumber* m_openFilesItem = nullptr;
  CPGINumber* m_idleItem = nullptr;
  CPGIMultipartFormatters* m_formattersItem = nullptr;
};

class CFPGFwdFiles : public CFPGFwd {
 public:
  CFPGFwdFiles();

  void Create(const wxRect& rect, wxWindow* parent) override;
  std::string GetHelpId() const override;
  std::string GetTitle() const override;
  boost::json::value GetCfg(bool validate) override;
  void Load(const boost::json::value& document) override;

  CPGCExprtFiles* ExporterCategory() const { return m_exporter; }

 private:
  CPGCExprtFiles* m_exporter = nullptr;
};
