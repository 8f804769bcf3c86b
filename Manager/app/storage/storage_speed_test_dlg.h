#pragma once
// "Test Storage Speed": the parameters of a storage write test (location, number of
// originators, average message length) in a property grid, and its log. Start runs one
// console::StorageSpeedTestRun; a progress line every 5 s; Stop, Close and Escape stop it, and
// Close waits for the queue to drain and the test folder to go before the window closes. The
// worker reports its end through CallAfter; UI thread only otherwise.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <wx/dialog.h>
#include <wx/timer.h>

#include "Manager/shell/storage_speed_test.h"

class IFormatter;
class IManager;
class wxButton;
class wxPGProperty;
class wxPropertyGrid;
class wxPropertyGridManager;
class wxTextCtrl;

class CStorageSpeedTestDlg : public wxDialog {
 public:
  // The worker of one test.
  using Run = console::StorageSpeedTestRun;

  // `parent` is the main window; the parameters start at `originators` and `average_length`.
  CStorageSpeedTestDlg(wxWindow* parent, int originators = 10, int average_length = 250);
  ~CStorageSpeedTestDlg() override;

  // Runs the dialog once; its result means nothing to the caller.
  int DoModal();

  // The buttons and the progress timer.
  void OnStart();
  void OnStop();
  void OnCancel();
  void ShowProgress();

  // Sets the stop flag of a remaining worker, joins its thread and destroys it: after this no
  // test runs. The speed-test command calls it when the dialog has ended.
  void StopWorker();

  bool IsRunning() const { return m_running; }
  const Run* Worker() const { return m_worker.get(); }
  // The log as shown, lines separated by "\n".
  std::string LogText() const;
  // The parameters' grid items, for the window's tests.
  void SetLocation(const std::string& location);
  std::string Location() const;
  // The location as the window shows it: in its editor while that is open.
  std::string LocationShown() const;
  void SetParameters(int originators, int average_length);
  wxPropertyGrid* ParameterGrid() const { return m_grid; }

 private:
  void SetRunning(bool running);
  void AppendLog(const std::string& line);
  void OnFinished();

  IManager* m_manager = nullptr;
  IFormatter* m_formatter = nullptr;
  std::unique_ptr<IFormatter> m_ownFormatter;  // outside the console
  std::string m_location;
  int m_originators = 10;
  int m_averageLength = 250;

  wxPropertyGridManager* m_gridManager = nullptr;
  wxPropertyGrid* m_grid = nullptr;
  wxPGProperty* m_itemLocation = nullptr;
  wxPGProperty* m_itemOriginators = nullptr;
  wxPGProperty* m_itemLength = nullptr;
  wxTextCtrl* m_results = nullptr;
  wxButton* m_start = nullptr;
  wxButton* m_stop = nullptr;
  wxButton* m_close = nullptr;

  std::unique_ptr<Run> m_worker;
  bool m_running = false;
  bool m_closeWhenStopped = false;
  wxTimer m_timer;
  std::chrono::steady_clock::time_point m_startTime;
  std::chrono::steady_clock::time_point m_lastLineTime;
  std::uint64_t m_lastTotal = 0;
};
