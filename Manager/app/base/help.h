#pragma once
// The help key and the help buttons of the console's windows: the topic opens in the browser,
// or a box on `owner` says why it could not (no browser could be started, or no help is set
// up), instead of nothing happening. UI thread only.

#include <string>

#include <boost/system/error_code.hpp>

class IManager;
class wxButton;
class wxWindow;

// A help button with the console's help picture (no text, so no font is needed); F1 in the
// window `parent` clicks it.
wxButton* CreateHelpButton(wxWindow* parent, int id);

void ShowHelpTopic(wxWindow* owner, IManager* manager, const std::string& topic);

// The text of that box for a failed opening.
std::string HelpFailureText(const boost::system::error_code& ec);
