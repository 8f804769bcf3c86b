#pragma once
// Small building blocks for the rows of the console's grids (CPGGrid calls OnValueChanged on
// user edits only; see property_grid.h):
//   CPropertyGridItemWithNotif - a text row that tells its parent row of every edit;
//   CPGIWithCb<T>              - a row of class T that calls a function after every edit;
//   CPGIWithNotif<T>           - a row of class T that tells its parent of every edit, with its
//                                caption, so a parent category can react to that one row.
// UI thread only.

#include <functional>
#include <type_traits>
#include <utility>

#include <wx/propgrid/props.h>

#include "Manager/app/grid/property_grid.h"

// T with row hooks: T itself when it has them, else T and CPGItemHooks.
template <class T>
class CPGHooked : public T, public CPGItemHooks {
 public:
  using T::T;
};
template <class T>
using CPGWithHooks = std::conditional_t<std::is_base_of_v<CPGItemHooks, T>, T, CPGHooked<T>>;

class CPropertyGridItemWithNotif : public wxStringProperty, public CPGItemHooks {
 public:
  using wxStringProperty::wxStringProperty;
  void OnValueChanged(const wxString&) override { CPGNotifyParent(*this, wxString()); }
};

// The callback comes first, then T's constructor arguments (a parameter pack must come last).
// An empty callback throws std::bad_function_call on the first edit: every row passes one.
template <class T>
class CPGIWithCb : public CPGWithHooks<T> {
 public:
  template <class... Args>
  explicit CPGIWithCb(std::function<void()> callback, Args&&... args)
      : CPGWithHooks<T>(std::forward<Args>(args)...), callback_(std::move(callback)) {}

  void OnValueChanged(const wxString& text) override {
    CPGWithHooks<T>::OnValueChanged(text);
    callback_();
  }

 private:
  std::function<void()> callback_;
};

template <class T>
class CPGIWithNotif : public CPGWithHooks<T> {
  using Base = CPGWithHooks<T>;

 public:
  using Base::Base;

  void OnValueChanged(const wxString& text) override {
    Base::OnValueChanged(text);
    CPGNotifyParent(*this, this->GetLabel());
  }
};
