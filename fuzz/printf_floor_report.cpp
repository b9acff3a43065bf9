// The report as bench/printf_floor.c prints it through the C library's
// printf, for fuzz_load_report to compare the tool's with: the program's
// rows without its main().
#define KSWITCH_FLOOR_REPORT_ONLY
#include "bench/printf_floor.c"
