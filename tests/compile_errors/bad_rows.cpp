// Rows that must not compile, one at a time: BAD_ROW names the case, and
// the check (check.cmake) expects the compiler to refuse it with the
// reason the printer gives. With BAD_ROW=good only the well-formed rows are
// compiled, and they must compile: the refusals are then the rows' own.
#include "print/printer.hpp"

namespace kswitch {

void rows(printer& out, const config_header& h) {
  out.line<"nchans = %d\n">(h.nchans);
  out.line<"%2d  % 4X  %-40.40s\n">(1, h.addr[0], h.modem_init[0]);
#if defined(BAD_ROW_text_for_number)
  out.line<"nchans = %d\n">(h.sysop);
#elif defined(BAD_ROW_number_for_text)
  out.line<"Sysop = %s\n">(h.nchans);
#elif defined(BAD_ROW_signed_for_hex)
  out.line<"% 4X\n">(h.baud[0]);
#elif defined(BAD_ROW_unsigned_for_signed)
  out.line<"%5d\n">(h.addr[0]);
#elif defined(BAD_ROW_missing_value)
  out.line<"%2d  % 4X\n">(1);
#elif defined(BAD_ROW_extra_value)
  out.line<"Sysop = %s\n">(h.sysop, h.nchans);
#elif defined(BAD_ROW_not_a_value)
  out.line<"%d\n">(2.5);
#elif defined(BAD_ROW_unknown_conversion)
  out.line<"%u\n">(h.addr[0]);
#elif defined(BAD_ROW_length_modifier)
  out.line<"%hd\n">(h.nchans);
#elif defined(BAD_ROW_number_flag_on_text)
  out.line<"%-+6s\n">(h.sysop);
#elif defined(BAD_ROW_star_width)
  out.line<"%*d\n">(4, h.nchans);
#elif defined(BAD_ROW_long_width)
  out.line<"%100d\n">(h.nchans);
#elif defined(BAD_ROW_dangling_percent)
  out.line<"100%">();
#elif defined(BAD_ROW_nul_inside)
  out.line<"a\0b %d\n">(h.nchans);
#endif
}

}  // namespace kswitch
