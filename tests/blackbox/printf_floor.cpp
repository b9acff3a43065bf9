// The black-box suite's oracle for the report: bench/printf_floor.c, which
// shares no code with the tool, built as a program of this platform.
#include "bench/printf_floor.c"
