// How a download password shows in the report and the JSON document: never
// its text or its length, only whether there is one.
#pragma once

#include "format/layout.hpp"

namespace kswitch {

// What a password that is set shows as, whatever it holds.
inline constexpr char password_mask[] = "********";

// The password as it shows, as a text of the mask's width: the mask, which
// fills it, or nothing.
using shown_password_text = text<sizeof password_mask - 1>;

inline shown_password_text shown_password(const decltype(library_record::download_password)& password) {
  shown_password_text shown{};
  if (!password.view().empty()) shown.set(password_mask);
  return shown;
}

}  // namespace kswitch
