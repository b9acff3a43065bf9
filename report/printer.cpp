#include "printer.hpp"

#include <cstdarg>
#include <cstdio>

namespace kswitch {

void printer::emit(const char* format, ...) {
  char line[256];
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  if (n >= 0 && std::size_t(n) < sizeof line) {
    out_.append(line, std::size_t(n));
  } else if (n > 0) {
    const std::size_t at = out_.size();
    out_.resize(at + std::size_t(n) + 1);
    std::vsnprintf(out_.data() + at, std::size_t(n) + 1, format, again);
    out_.resize(at + std::size_t(n));
  }
  va_end(again);
  va_end(args);
}

}  // namespace kswitch
