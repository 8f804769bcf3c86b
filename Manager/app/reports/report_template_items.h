#pragma once
// The grid rows of a report template's data collection and output:
//   CPGCReportTemplateCollector - "Collecting Data": the initialization SQL, the per-message
//                                 commands and the finalization SQL; dump_data has no row and
//                                 always reads back false;
//   CPGICollectCommands         - "For Each Message": one CPGICollectCommand per command, in
//                                 order, with "Add Commands" and an Expand / Collapse menu;
//   CPGICollectCommand          - one command's SQL with its "Execute for" filter row and the
//                                 buttons ✖ (after asking), ↑ and ↓;
//   CPGCReportTemplateOutput    - "Output File": the file name template and the page template.
// Each category is appended to a grid first, then Initialize builds its rows. The texts are only
// edited here: the report engine runs the SQL and expands the placeholders. UI thread only.

#include <wx/propgrid/props.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Manager/app/grid/expression_items.h"
#include "report/template.h"

class CPGICollectCommands;

class CPGICollectCommand : public CPGIPrinterEditor {
 public:
  enum Button : int { kDeleteButton = 0, kUpButton = 1, kDownButton = 2 };

  explicit CPGICollectCommand(const report::Template::FilterCmd& command);

  // Adds the "Execute for" row; the command must be in a grid.
  void AddChildItems();
  // {filter, cmd}; with `validate` an empty command throws CSetsError on this row, then a filter
  // that does not compile throws it on the "Execute for" row. An empty filter is every message.
  report::Template::FilterCmd GetFilterCmd(bool validate) const;
  CPGIFilterEditor* FilterItem() const { return m_filterItem; }

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;

 private:
  CPGICollectCommands* Owner() const;

  std::string m_filter;
  CPGIFilterEditor* m_filterItem = nullptr;
};

class CPGICollectCommands : public CPGIWithButtons<wxStringProperty> {
 public:
  enum Button : int { kAddButton = 1, kMenuButton = 101 };
  enum MenuCommand : int { kExpandAll = 1, kCollapseAll = 2 };

  CPGICollectCommands();

  void SetCommands(const std::vector<report::Template::FilterCmd>& commands);
  // Every command in display order; the first invalid one throws (see GetFilterCmd).
  std::vector<report::Template::FilterCmd> GetCommands(bool validate) const;
  std::size_t CommandCount() const { return GetChildCount(); }
  CPGICollectCommand* CommandItem(std::size_t index) const;

  // What the buttons do once their press is over (tests call them directly).
  // Appends an empty command and opens the list.
  CPGICollectCommand* AddCommand();
  void DeleteCommand(std::size_t index);
  // One place up or down: the command is built again there, keeps its texts and its expanded
  // state, and is selected. Nothing at either end.
  void MoveCommand(std::size_t index, bool up);
  // Shows or hides every command's "Execute for" row.
  void ExpandCommands(bool expand);
  void RunMenuCommand(int command);

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;

 private:
  friend class CPGICollectCommand;
  CPGICollectCommand* InsertCommand(const report::Template::FilterCmd& command, std::size_t index);
  std::optional<std::size_t> IndexOf(const wxString& name) const;
};

class CPGCReportTemplateCollector : public wxPropertyCategory {
 public:
  CPGCReportTemplateCollector();

  // Builds the three rows; the category must be in a grid.
  void Initialize();
  // cmd_pre and cmd_post unchecked, the commands in display order, dump_data false.
  report::Template::Collector GetCollector(bool validate) const;
  void SetCollector(const report::Template::Collector& collector);

  CPGIPrinterEditor* PreItem() const { return m_preItem; }
  CPGIPrinterEditor* PostItem() const { return m_postItem; }
  CPGICollectCommands* CommandsItem() const { return m_commands; }

 private:
  std::string m_cmdPre;
  std::string m_cmdPost;
  CPGIPrinterEditor* m_preItem = nullptr;
  CPGIPrinterEditor* m_postItem = nullptr;
  CPGICollectCommands* m_commands = nullptr;
};

class CPGCReportTemplateOutput : public wxPropertyCategory {
 public:
  CPGCReportTemplateOutput();

  // Builds the two rows; the category must be in a grid.
  void Initialize();
  report::Template::Output GetOutput() const;
  void SetOutput(const report::Template::Output& output);

  CPGIPrinterEditor* FilenameItem() const { return m_filenameItem; }
  CPGIPrinterEditor* BodyItem() const { return m_bodyItem; }

 private:
  std::string m_body;
  std::string m_filename;
  CPGIPrinterEditor* m_filenameItem = nullptr;
  CPGIPrinterEditor* m_bodyItem = nullptr;
};
