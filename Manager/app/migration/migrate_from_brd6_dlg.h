#pragma once
// The one-time offer to migrate the previous version's (6) data: a log pane and three buttons,
// Test (Dry Run), Migrate and Skip (Close once a migration has succeeded). Each run goes to a
// worker thread so that the window keeps repainting while the run waits on service stops; its
// lines reach the pane through the event loop, in order. While a run goes the buttons are
// disabled and nothing ends the window: not Escape, not the close box, not the console's
// cancelling of open dialogs. The whole log is written to "brd6_migration.log" in the data
// folder after a success or a confirmed skip; that file stops the console offering the
// migration again. UI thread only, but for the worker's own lambda.

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Manager/MigrateFromBrd6/brd6_migrate.h"
#include "Manager/app/base/resizable_dialog.h"

class IConsole;
class wxButton;
class wxTextCtrl;

class CMigrateFromBrd6Dlg : public ResizableDialog {
 public:
  static constexpr int kIdLog = 1221;
  static constexpr int kIdDryRun = 1222;
  static constexpr int kIdMigrate = 1223;
  static constexpr int kIdSkip = 1224;
  // The log file in the data folder.

  explicit CMigrateFromBrd6Dlg(wxWindow* parent);
  ~CMigrateFromBrd6Dlg() override;

  // Appends one line (up to its first NUL); an empty line shows as a blank line before the next.
  void AppendLine(std::string_view line);
  void SetBusy(bool busy);
  void SetDone();
  // Writes the kept lines to the log file; a failure is ignored (the offer then comes again).
  void WriteLogFile() const;

  void OnBnClickedDryRun();
  void OnBnClickedMigrate();
  void OnBnClickedSkip();

  bool IsBusy() const { return m_busy; }
  bool IsDone() const { return m_done; }
  // The log as the file holds it: the lines joined and every line break "\r\n".
  std::string LogText() const;
  wxTextCtrl* LogPane() const { return m_log; }

  // A run in progress keeps the window open, whoever asks it to end.
  void EndModal(int code) override;

 protected:
  bool MayCancel() override;

 private:
  enum class RunKind { DryRun, Migrate };
  void StartRun(RunKind kind);
  void OnRunFinished(RunKind kind, const brd6::MigrationResult& result);

  IConsole* m_console;
  wxTextCtrl* m_log;
  wxButton* m_dryRun;
  wxButton* m_migrate;
  wxButton* m_skip;
  std::vector<std::string> m_lines;
  bool m_busy = false;
  bool m_done = false;
  std::thread m_worker;
};
