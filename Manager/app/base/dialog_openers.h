#pragma once
// How the settings pages and editors open dialogs that other console areas build.
//   - Dialogs that are main-window commands (users 210, secrets 219, certificates 418) are
//     opened through the command table: asked with Has(id), run with Run(id). The console area
//     that registers the command registers the opener with it. A command handler that opens a
//     dialog parents it to IConsole::ActivePopup() (console.h), so it stacks over a settings
//     dialog that is open.
//   - Dialogs that take arguments or give a result are one function each in DialogOpeners, a
//     table of the console (IConsole::Openers()) that the area building the dialog fills in.
// While an opener is unset its button shows disabled. UI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include <boost/json/fwd.hpp>

#include "Manager/app/base/row_button.h"

class wxWindow;

struct DialogOpeners {
  // Creates a self-signed certificate; the new certificate's name, nothing when cancelled.
  std::function<std::optional<std::string>(wxWindow* owner)> create_certificate;
  // Sends a test e-mail through `account` (an e-mail account record as JSON, the values being
  // edited); `help_id` names the help topic. Changes nothing.
  std::function<void(wxWindow* owner, const boost::json::value& account,
                     const std::string& help_id)>
      test_email;
  // Sends a test request to `endpoint` (an HTTP endpoint record as JSON, as edited).
  std::function<void(wxWindow* owner, const boost::json::value& endpoint,
                     const std::string& help_id)>
      test_http_request;
  // Lets the user check originators; `names` holds the checked names (UTF-8) before and, when
  // it returns true, after.
  std::function<bool(wxWindow* owner, std::set<std::string>& names)> select_originators;
  // Edits the allowed client certificate fingerprints, or client names, of the TLS listener at
  // `address` and `port`; true when the user confirmed.
  std::function<bool(wxWindow* owner, const std::string& address, std::uint16_t port)>
      select_tls_fingerprints;
  std::function<bool(wxWindow* owner, const std::string& address, std::uint16_t port)>
      select_tls_names;
  // Shows the report that a message was parsed wrongly; `payload` is the report as the viewer
  // builds it.
  std::function<void(wxWindow* owner, const boost::json::object& payload)> parser_issue;
};

// A row button that opens the main-window command `command`: disabled while the command has
// no handler (or outside the console).
RowButton CommandOpenerButton(int id, std::string caption, int command, bool link = false);
// Runs the main-window command `command`; false when it has no handler.
bool RunCommandOpener(int command);
