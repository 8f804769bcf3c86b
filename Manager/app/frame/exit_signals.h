#pragma once
// The console's end by a signal (SIGTERM from a session manager or `kill`, SIGINT from a
// terminal, SIGHUP when the terminal goes) is the end by the close box: the open dialogs end as
// cancelled (a running storage speed test stops and deletes its files), the window size is
// saved, and the program exits with code 0. The signal handler only writes the signal's number
// to a pipe; a thread of ours reads it and hands it to the UI thread with CallAfter, so no wx
// call ever runs inside a signal handler. A second signal while the first is being handled
// ends the program at once, as the signal's default does.

#include <functional>
#include <thread>
#include <vector>

#include <wx/modalhook.h>

class wxDialog;
class wxWindow;

class CExitSignals {
 public:
  CExitSignals() = default;
  ~CExitSignals() { Stop(); }
  CExitSignals(const CExitSignals&) = delete;
  CExitSignals& operator=(const CExitSignals&) = delete;

  // Installs the handlers; `handler` runs on the UI thread with the signal's number. One
  // object at a time in a process; false (nothing installed) when the pipe cannot be made.
  // Started again, it keeps its handler and forgets a signal already handled.
  bool Start(std::function<void(int)> handler);
  // Puts the default actions back and ends the thread.
  void Stop();
  bool Started() const { return m_reader.joinable(); }

 private:
  std::thread m_reader;
  int m_readFd = -1;
};

// The modal dialogs on screen now, in the order they opened, whoever opened them (the toolkit's
// message boxes included): the signal's end and the loss of a remote session close them, and
// they are kept above the windows they block.
class CModalDialogs final : public wxModalDialogHook {
 public:
  CModalDialogs() { Register(); }
  ~CModalDialogs() override { Unregister(); }

  bool Empty() const { return m_open.empty(); }
  // Ends every one as cancelled, the newest first, each once the ones above it have returned
  // from their modal runs: only the newest runs the active loop, and a dialog ended from below
  // would only hide while its loop kept the console blocked. A toolkit message box is answered
  // as its close box answers it. Until the last has returned, a dialog that the code of an
  // ended one opens returns wxID_CANCEL at once, without showing.
  void CancelAll();
  bool Cancelling() const { return m_cancelling; }

  // Called when `activated` has come to the front. Without a window manager nothing keeps a
  // modal dialog above the window it blocks: the toolkit raises a window whenever one of its
  // controls takes the focus (the main window's tabs do so as a storage opens), and the
  // dialog's buttons would be hidden beneath it. So when a window that the dialogs block comes
  // to the front, the dialogs opened after it are raised again, oldest first, and the newest
  // keeps the focus, as a window manager keeps a modal dialog above its parent. The same when
  // a top-level window of the program is moved in the stacking without taking the focus
  // (another X program raised it): each top-level window on screen while a dialog is open is
  // watched for that (the toolkit's configure event, which the X server sends on a restack).
  void KeepAbove(wxWindow& activated);

 protected:
  int Enter(wxDialog* dialog) override;
  void Exit(wxDialog* dialog) override;

 private:
  void EndNewest();
  // Watches every top-level window of the program for a restack (see KeepAbove), once each.
  void WatchRestacks();

  std::vector<wxDialog*> m_open;
  bool m_cancelling = false;
  wxDialog* m_answeredBox = nullptr;  // the message box already answered
};
