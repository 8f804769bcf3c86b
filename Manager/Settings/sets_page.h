#pragma once
// The contract between a settings page and the dialog that hosts it. A page edits one or more
// sections of a JSON configuration document, each addressed by JSON pointer, through a typed
// working copy of each section:
//   Load  - for each section that exists and is an object, parse it into a fresh record that
//           replaces the working copy (keys it lacks take the reader's defaults); a missing or
//           non-object section leaves the working copy as it was. Then show the working copy.
//           Called again on every import.
//   Save  - with `validate` set, check the page's rules in its order and throw CSetsError at the
//           first failure before anything is written; then copy the shown values back into the
//           working copy and store each section whole (keys the record does not know are
//           dropped; keys it knows but the page does not show travel unchanged). With `validate`
//           clear the flag-dependent checks are skipped; checks a page runs on every save throw
//           the same way.
// Hosts call Save only through SaveChecked, which names the page in the error. UI thread only.

#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

class CSetsPage;

// An invalid value on a page: thrown by value, caught by reference.
struct CSetsError {
  std::string item;               // the key (property name) of the offending row
  std::string message;            // the text shown to the user (UTF-8)
  const CSetsPage* page = nullptr;  // null when a page throws; set by CSetsPage::SaveChecked
};

class CSetsPage {
 public:
  virtual ~CSetsPage() = default;

  // The page's help topic, constant per page, always beginning "sets-". It is also the key of
  // the page's stored divider ratio.
  virtual std::string GetHelpId() const = 0;
  // Fills the page from `document` (see the contract above). Other exceptions pass through.
  virtual void Load(const boost::json::value& document) = 0;
  // Called when a host is about to show the page; pages refresh here what another page of the
  // same host may have changed. Does nothing by default.
  virtual void OnActivate() {}
  // Writes the page's sections into `document` (see the contract above); may throw CSetsError.
  virtual void Save(boost::json::value& document, bool validate) = 0;

  // Save, with a CSetsError's `page` set to this page before it is thrown on.
  void SaveChecked(boost::json::value& document, bool validate);

 protected:
  CSetsPage() = default;
  CSetsPage(const CSetsPage&) = delete;
  CSetsPage& operator=(const CSetsPage&) = delete;
};

// The section at `pointer` when it exists and is a JSON object, else null: what a page's Load
// reads a section from.
const boost::json::object* FindSection(const boost::json::value& document,
                                       std::string_view pointer);

// Stores `section` at `pointer`, replacing what is there and creating the objects on the way.
// False (nothing written) when the path runs through a value that is not an object, which a
// host's fresh document never holds.
bool StoreSection(boost::json::value& document, std::string_view pointer,
                  boost::json::value section);
