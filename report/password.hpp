// How a download password shows in the report and the JSON document: never
// its text or its length, only whether there is one.
#pragma once

#include <string_view>

#include "format/layout.hpp"

namespace kswitch {

// What a password that is set shows as, whatever it holds.
inline constexpr char password_mask[] = "********";

// A password as it shows, given the text stored: the mask, or nothing. Its
// characters always lie in the mask, which a copy of the mask's whole width
// may read.
constexpr std::string_view shown_password(std::string_view stored) {
  return {password_mask, stored.empty() ? 0 : sizeof password_mask - 1};
}

// The same as a text of the mask's width, which the mask fills; also while
// the code is compiled, where the report's size is worked out.
using shown_password_text = text<sizeof password_mask - 1>;

constexpr shown_password_text shown_password(const decltype(library_record::download_password)& password) {
  shown_password_text shown{};
  store_text(shown.c, shown.width, shown_password(stored_text(password.c, password.width)));
  return shown;
}

}  // namespace kswitch
