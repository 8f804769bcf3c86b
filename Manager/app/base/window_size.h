#pragma once
// Dialogs keep their size per user under their help key: restored when they open, stored when
// they close. A window without a key keeps no size. UI thread only.

#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

class wxSize;
class wxWindow;

// Gives a dialog its opening client size, in dialog units, but never less than its sizer
// needs, and makes that need its least size: no label or button is ever cut, whatever the
// font and its size.
void SetOpeningSize(wxWindow& window, const wxSize& dialog_units);

// Takes the window's least size from its sizer again, after controls were shown or hidden
// (a hidden control has no room in its sizer's least size), and makes the window at least that
// large.
void RefitLeastSize(wxWindow& window);

// Gives every window inside `top` that scrolls (a property grid, a list, a box of lines), shown
// or hidden, at least the least height at which the toolkit lays out its scroll bar beside a
// few lines: a layout that gives one less makes the toolkit report a critical and leaves the
// window squeezed to nothing. Call it before the window's least size is taken from its sizer.
void GiveScrollingWindowsRoom(wxWindow& top);

// Gives a top-level window its least client size and keeps it. The toolkit keeps the least
// size of the whole window, made from the least client size and the window manager's frame as
// known when it is set; a window that gets its least size before its frame is known (the first
// of its kind) would keep a least client size smaller by the frame's size once the frame is
// known. KeepLayoutAtLeastSize makes the least size from this one and the frame again.
void SetLeastClientSize(wxWindow& window, const wxSize& size);
// The least client size SetLeastClientSize gave `window`; wxDefaultSize when none.
wxSize LeastClientSizeOf(const wxWindow& window);
// The least size of the whole window that keeps `least` as its least client size, with the
// window manager's frame as the toolkit knows it now (the frame it takes off the least size
// when it tells the window manager).
wxSize LeastWindowSize(const wxWindow& window, const wxSize& least);

// For a top-level window about to be laid out at its new size: its content is laid out at no
// less than the window's least size (a least size set by SetLeastClientSize is made again with
// the window manager's frame as known now). A window manager keeps a window at its least size
// or larger, but the X server gives a window whatever size a client asks for when none runs;
// the content of a smaller window is then cut off at the window's edge rather than squeezed
// into sizes no control can take.
void KeepLayoutAtLeastSize(wxWindow& window);

// Gives the window the client size stored under the key and returns the stored extra text;
// without a valid stored size the window keeps its size.
std::string RestoreWindowSize(wxWindow& window, std::string_view key);

// Stores the window's client size under the key with the extra text. A failure is shown in
// the error dialog ("BRD_ERR_SAVE_WINDOW_SIZE"), except one that happens while such a failure
// is being shown: that error dialog's own size is then not stored, so an unwritable folder
// does not open one error dialog after another.
void StoreWindowSize(wxWindow& window, std::string_view key, std::string_view extra);

// The error dialog that says the size of `window` could not be stored, over its parent. Defined
// with the error dialog (err_message_dlg.cpp), which keeps a size of its own through this file.
void ShowWindowSizeSaveError(wxWindow& window, const boost::system::error_code& ec);
