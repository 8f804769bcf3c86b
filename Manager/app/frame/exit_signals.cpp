#include "Manager/app/frame/exit_signals.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// What the handler may touch: plain integers, set before the handlers are installed.
volatile sig_atomic_t g_writeFd = -1;
volatile sig_atomic_t g_caught = 0;

void OnSignal(int sig) {
  const int saved = errno;
  if (g_caught != 0) {
    // Asked again while the first is still being handled: the default action, now.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
  g_caught = sig;
  const unsigned char byte = static_cast<unsigned char>(sig);
  (void)!::write(g_writeFd, &byte, 1);
  errno = saved;
}

// The toolkit shows its message boxes with a loop of its own that wx's EndModal does not
// reach; the box is answered as its close box would answer it.
void AnswerNativeBox(wxDialog* dialog) {
  using ResponseFn = void (*)(void*, int);
  static const auto respond =
      reinterpret_cast<ResponseFn>(::dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
  constexpr int kResponseDeleteEvent = -4;
  if (respond != nullptr && dialog->GetHandle() != nullptr)
    respond(dialog->GetHandle(), kResponseDeleteEvent);
}

}  // namespace

bool CExitSignals::Start(std::function<void(int)> handler) {
  if (Started()) {
    g_caught = 0;  // a new start of the console: the next signal is a first one again
    return true;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  // A full pipe drops the byte rather than block the interrupted thread.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  m_readFd = fds[0];
  g_writeFd = fds[1];
  g_caught = 0;
  const int read_fd = m_readFd;
  m_reader = std::thread([read_fd, handler = std::move(handler)] {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t got = ::read(read_fd, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || byte == 0) return;  // 0: Stop
      const int sig = byte;
      if (wxTheApp != nullptr) wxTheApp->CallAfter([handler, sig] { handler(sig); });
    }
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kSignals) ::sigaction(sig, &action, nullptr);
  return true;
}

void CExitSignals::Stop() {
  if (!Started()) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  for (int sig : kSignals) ::sigaction(sig, &action, nullptr);
  const int write_fd = g_writeFd;
  const unsigned char stop = 0;
  (void)!::write(write_fd, &stop, 1);
  m_reader.join();
  g_writeFd = -1;
  ::close(write_fd);
  ::close(m_readFd);
  m_readFd = -1;
}

void CModalDialogs::CancelAll() {
  if (m_open.empty()) return;
  m_cancelling = true;
  EndNewest();
}

void CModalDialogs::EndNewest() {
  wxDialog* dialog = m_open.back();
  if (dynamic_cast<wxMessageDialogBase*>(dialog) != nullptr) {
    if (dialog != m_answeredBox) {
      m_answeredBox = dialog;
      AnswerNativeBox(dialog);
    }
  } else if (dialog->IsModal()) {
    dialog->EndModal(wxID_CANCEL);
  }
}

void CModalDialogs::KeepAbove(wxWindow& activated) {
  if (m_open.empty()) return;
  // A window that the newest dialog opened itself is not blocked by it.
  for (wxWindow* window = &activated; window != nullptr; window = window->GetParent())
    if (window == m_open.back()) return;
  auto above = std::find(m_open.begin(), m_open.end(), &activated);
  above = above == m_open.end() ? m_open.begin() : std::next(above);
  for (; above != m_open.end(); ++above) {
    wxDialog* dialog = *above;
    // A toolkit message box is shown by its own run, not by the dialog's Show.
    const bool box = dynamic_cast<wxMessageDialogBase*>(dialog) != nullptr;
    if (box ? dialog->GetHandle() != nullptr : dialog->IsShown()) dialog->Raise();
  }
}

namespace {

// The top-level window of the program whose toolkit widget is `widget`; null when it is gone.
wxTopLevelWindow* TopLevelOf(const void* widget) {
  for (wxWindow* window : wxTopLevelWindows)
    if (window->GetHandle() == widget) return wxDynamicCast(window, wxTopLevelWindow);
  return nullptr;
}

// The toolkit's configure event of a top-level window: the X server sends it when the window
// is moved, sized or restacked. After the toolkit's own handling, the dialogs are put back
// above the window.
int OnTopLevelConfigured(void* widget, void* /*event*/, void* data) {
  auto* dialogs = static_cast<CModalDialogs*>(data);
  if (wxTheApp != nullptr && !dialogs->Empty()) {
    wxTheApp->CallAfter([dialogs, widget] {
      if (wxTopLevelWindow* window = TopLevelOf(widget)) dialogs->KeepAbove(*window);
    });
  }
  return 0;  // FALSE: the toolkit's own handlers run as well
}

}  // namespace

void CModalDialogs::WatchRestacks() {
  // GLib and GTK are the toolkit's own libraries, loaded with wx: looked up there, so that
  // the console needs no toolkit headers of its own.
  using ConnectFn = unsigned long (*)(void*, const char*, void*, void*, void*, int);
  using GetDataFn = void* (*)(void*, const char*);
  using SetDataFn = void (*)(void*, const char*, void*);
  static const auto connect =
      reinterpret_cast<ConnectFn>(::dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
  static const auto get_data = reinterpret_cast<GetDataFn>(::dlsym(RTLD_DEFAULT, "g_object_get_data"));
  static const auto set_data = reinterpret_cast<SetDataFn>(::dlsym(RTLD_DEFAULT, "g_object_set_data"));
  if (connect == nullptr || get_data == nullptr || set_data == nullptr) return;
  static constexpr char kWatched[] = "brd-restack-watched";
  for (wxWindow* window : wxTopLevelWindows) {
    void* widget = window->GetHandle();
    if (widget == nullptr || get_data(widget, kWatched) != nullptr) continue;
    connect(widget, "configure-event", reinterpret_cast<void*>(&OnTopLevelConfigured), this,
            nullptr, 0);
    set_data(widget, kWatched, this);
  }
}

int CModalDialogs::Enter(wxDialog* dialog) {
  if (m_cancelling) return wxID_CANCEL;
  m_open.push_back(dialog);
  WatchRestacks();
  return wxID_NONE;
}

void CModalDialogs::Exit(wxDialog* dialog) {
  auto it = std::find(m_open.rbegin(), m_open.rend(), dialog);
  if (it != m_open.rend()) m_open.erase(std::next(it).base());
  if (dialog == m_answeredBox) m_answeredBox = nullptr;
  if (!m_cancelling) return;
  // The dialog below has its loop running again: it may be ended now.
  if (m_open.empty())
    m_cancelling = false;
  else
    EndNewest();
}
