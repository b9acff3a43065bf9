/*
 * Formats text behind what is already there and counts its full length even when cut, so length_
 * may pass capacity_.
 */
#include "printer.hpp"

#include <cstdarg>

namespace kswitch {

void printer::append(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::size_t room = length_ < capacity_ ? capacity_ - length_ : 0;
  const int n = std::vsnprintf(room > 0 ? memory_ + length_ : nullptr, room, format, args);
  if (n > 0) length_ += std::size_t(n);
  va_end(args);
}

}  // namespace kswitch
