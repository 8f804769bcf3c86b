#pragma once
// How an editor of a named item (view layout, view preset, report template) stores the item the
// user confirmed: a new item is added; a renamed one is added under its new name first and the
// old name deleted only after that, so a failed add leaves the stored item as it was; an edited
// one is stored again; an unchanged one is not sent at all. Which step failed decides the error
// box's title and keyword.
//
//   const auto failure = console::SaveNamedItem(is_new, m_layout, shown, texts,
//       [&](const view::Layout& l) { return layouts->AddViewLayout(l); },
//       [&](const std::string& name) { return layouts->DeleteViewLayout(name); },
//       [&](const view::Layout& l) { return layouts->EditViewLayout(l); });
//   if (failure) ShowError(failure->title, failure->error, failure->keyword);
//
// After the call `stored.name` is the name the storage now holds the item under: the new name
// once the add succeeded, even when deleting the old name failed (both are stored then, and the
// next save must not take the item for renamed again).

#include <cstdint>
#include <optional>
#include <string>

#include <boost/system/error_code.hpp>

#include "Manager/shell/interfaces.h"

namespace console {

struct NamedItemSaveTexts {
  std::uint32_t add_title = 0;   // the box's title when adding a new item failed
  std::uint32_t edit_title = 0;  // … when storing an edited or renamed item failed
  const char* add_keyword = "";
  const char* edit_keyword = "";
  const char* rename_add_keyword = "";     // the add of the new name failed
  const char* rename_delete_keyword = "";  // the delete of the old name failed
};

struct NamedItemSaveFailure {
  std::uint32_t title = 0;
  const char* keyword = "";
  boost::system::error_code error;
};

template <class Item, class Add, class Delete, class Edit>
std::optional<NamedItemSaveFailure> SaveNamedItem(bool is_new, Item& stored, const Item& shown,
                                                  const NamedItemSaveTexts& texts, Add&& add,
                                                  Delete&& remove, Edit&& edit) {
  const auto failure = [](const Result<void>& result, std::uint32_t title,
                          const char* keyword) -> std::optional<NamedItemSaveFailure> {
    if (result) return std::nullopt;
    return NamedItemSaveFailure{title, keyword, result.error()};
  };
  if (is_new) {
    const Result<void> added = add(shown);
    stored.name = shown.name;
    return failure(added, texts.add_title, texts.add_keyword);
  }
  if (shown.name != stored.name) {
    if (auto failed = failure(add(shown), texts.edit_title, texts.rename_add_keyword))
      return failed;
    const Result<void> deleted = remove(std::string(stored.name));
    stored.name = shown.name;
    return failure(deleted, texts.edit_title, texts.rename_delete_keyword);
  }
  if (!(shown == stored)) return failure(edit(shown), texts.edit_title, texts.edit_keyword);
  return std::nullopt;
}

}  // namespace console
