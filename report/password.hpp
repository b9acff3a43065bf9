// How a download password shows in the report and the JSON document: never
// its text or its length, only whether there is one.
#pragma once

#include "format/layout.hpp"

namespace kswitch {

// What a password that is set shows as, whatever it holds.
inline constexpr char password_mask[] = "********";

inline const char* shown_password(const decltype(library_record::download_password)& password) {
  return password.view().empty() ? "" : password_mask;
}

}  // namespace kswitch
