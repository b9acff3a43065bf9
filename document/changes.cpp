/*
 * Writes checked values into a board's image and prints a field's present value as JSON. Both
 * functions find the field through its member's place and g.at, and a text pointer decides between
 * text and word. json_value reads the image as it stands, so the old value has to be printed
 * before apply_to.
 */
#include "changes.hpp"

#include <cstring>
#include <string_view>

#include "report/password.hpp"

namespace kswitch::document {

std::size_t apply_to(reading& document, config_image& image) {
  std::size_t changes = 0;
  for (given& g : document.fields) {
    const member& m = *g.of;
    const writable_field f = m.place.write(image, g.at);
    g.changed = false;
    if (f.text != nullptr) {
      // A kept password carries empty bytes, so without the keep test it would differ and erase
      // the stored one.
      if (g.keep || stored_text(f.text, m.width) == g.bytes) continue;
      // A password leaves nothing of the old one behind its NUL.
      if (m.how == kind::password) std::memset(f.text, 0, m.width);
      store_text(f.text, m.width, g.bytes);
    } else {
      if (word_value(m, {.signed_word = f.signed_word, .unsigned_word = f.unsigned_word}) == g.value) continue;
      // Both go through 16 bits: -2 becomes 65534, then -2 again when signed.
      if (f.unsigned_word != nullptr)
        f.unsigned_word->set(std::uint16_t(g.value));
      else
        f.signed_word->set(std::int16_t(std::uint16_t(g.value)));
    }
    g.changed = true;
    ++changes;
  }
  return changes;
}

char* json_value(const given& g, const config_image& image, char* at) {
  const member& m = *g.of;
  const field f = m.place.read(image, g.at);
  if (f.text != nullptr) {
    const std::string_view stored = stored_text(f.text, m.width);
    const std::string_view text = m.how == kind::password ? shown_password(stored) : stored;
    return json_printer::put_string(at, text.data(), text.size());
  }
  return conversions::put_signed(at, conversion{'d'}, int(word_value(m, f)));
}

}  // namespace kswitch::document
