/* The floor the report is measured against: a bare C program that reads
 * kirwel.dat from the current directory and prints the same report, line for
 * line and with the same format strings, through printf into stdout's own
 * buffer. Built with the same flags as the tool, it is what the report costs
 * when nothing stands between the format strings and the C library.
 *
 * It is also the oracle the tool's report is held to, as it shares no code
 * with the tool: the black-box suite builds it for each platform it runs on
 * (as C++, which this file also is), and the report's fuzz target builds it
 * in with KSWITCH_FLOOR_REPORT_ONLY, which gives printf_floor_report()
 * instead of main().
 *
 * Its rows are a second copy of the report's (report/sections.hpp), with the
 * file's offsets written out, on purpose: everything else takes its rows from
 * the report's own code, so a row or a field wrongly changed there would pass
 * them all. A row added to the report is added here by hand, and the report
 * checks that use this program fail until it is. */
#include <stdio.h>
#include <string.h>

static unsigned char image[86400];

/* A little-endian word of the file, signed or unsigned. */
static unsigned word(size_t at) { return (unsigned)(image[at] | image[at + 1] << 8); }
static int sword(size_t at) { return (int)(short)word(at); }

/* A text field up to its first NUL or its width, as a C string in buf. */
static const char *text(char *buf, size_t at, size_t width) {
  const unsigned char *nul = (const unsigned char *)memchr(image + at, 0, width);
  size_t n = nul ? (size_t)(nul - (image + at)) : width;
  memcpy(buf, image + at, n);
  buf[n] = '\0';
  return buf;
}

/* The report of the image, to out. */
static void report(FILE *out) {
  char a[128], b[128], c[128];
  int i, d, k, j, m, e, p;
  fprintf(out, "Sysop = %s\n", text(a, 0, 32));
  fprintf(out, "nchans = %d\n", sword(32));
  fprintf(out, "visitors_allowed = %d\n", sword(34));
  fprintf(out, "work_file_path = %s\n", text(a, 7338, 50));
  fprintf(out, "makenewaccts = %d\n", sword(3546));
  fprintf(out, "newacctpriv = %d\n", sword(3548));
  fprintf(out, "email files = %s\n", text(a, 3574, 112));

  fprintf(out, "Hardware Setup:\n");
  /* The blank flag of "% 4X" adds nothing to an unsigned conversion; the
   * board prints it so, and so does this. */
#pragma GCC diagnostic ignored "-Wformat"
  fprintf(out, "Line  Addr   Modem Init                      Fixed Baud Flow, Parms Irq\n");
  fprintf(out, "-----------------------------------------------------------------------\n");
  for (i = 0; i < 65; ++i)
    fprintf(out, "%2d  % 4X  %-40.40s %1.1d %5d %1.1d, %4.4s %.1d\n", i, word(2896 + 2 * i), text(a, 36 + 40 * i, 40),
            sword(2636 + 2 * i), sword(3026 + 2 * i), sword(3156 + 2 * i), text(b, 3286 + 4 * i, 4),
            sword(2766 + 2 * i));

  fprintf(out, "--- Logon Doors ---\n");
  for (d = 0; d < 8; ++d) fprintf(out, "\t%1d: '%s'\n", d + 1, text(a, 7388 + 40 * d, 40));
  fprintf(out, "--- Timed Doors ---\n");
  for (d = 0; d < 4; ++d) fprintf(out, "\t%1d: '%s'\n", d + 1, text(a, 7748 + 40 * d, 40));

  fprintf(out, "--- Files ---\n");
  for (k = 0; k < 64; ++k) {
    size_t lib = 8004 + 1104 * (size_t)k;
    fprintf(out, "Library %d:\n\tlib_name = %s\n", k + 1, text(a, lib, 30));
    fprintf(out, "\tupload path = %s\n", text(a, lib + 30, 30));
    fprintf(out, "\tdownload password = %s\n", image[lib + 60] ? "********" : "");
    fprintf(out, "\tlibrarian = %s\n", text(a, lib + 72, 32));
    for (j = 0; j < 20; ++j) {
      size_t cat = lib + 104 + 50 * (size_t)j;
      fprintf(out, "\tcategory %d:\n\t\t%s\n", j, text(a, cat, 20));
      fprintf(out, "\t\tdownload path = '%s'\n", text(a, cat + 20, 30));
    }
  }

  fprintf(out, "--- Menu Section ---\n");
  for (m = 0; m < 6; ++m) {
    size_t menu = 78660 + 1140 * (size_t)m;
    fprintf(out, "Menu %d:\n", m);
    fprintf(out, "    Select    Action                         Cost\n");
    fprintf(out, "    ---------------------------------------------\n");
    for (e = 0; e < 30; ++e)
      fprintf(out, "    %-6.6s    '%-30.30s' %d\n", text(a, menu + 6 * e, 6), text(b, menu + 180 + 30 * e, 30),
              sword(menu + 1080 + 2 * e));
  }

  fprintf(out, "--- Message Bases ---\n");
  for (i = 0; i < 64; ++i)
    fprintf(out, "\t%2d. '%s'  '%s'  (%d)\n", i + 1, text(a, 3686 + 30 * i, 30), text(b, 5606 + 20 * i, 20),
            sword(6886 + 2 * i));

  fprintf(out, "--- Additional Download Paths ---\n");
  for (p = 0; p < 30; ++p) fprintf(out, "\t%2d. '%s'\n", p + 1, text(c, 85500 + 30 * p, 30));
}

#ifdef KSWITCH_FLOOR_REPORT_ONLY
void printf_floor_report(const unsigned char *board, FILE *out);
void printf_floor_report(const unsigned char *board, FILE *out) {
  memcpy(image, board, sizeof image);
  report(out);
}
#else
int main(void) {
  FILE *f;
  printf("KIRWEL Switch V2.0 for Torvel 7.0\n");
  f = fopen("kirwel.dat", "rb");
  if (f == NULL) {
    printf("Cannot find kirwel.dat\n");
    return 0;
  }
  if (fread(image, 1, sizeof image, f) < sizeof image && ferror(f)) {
    printf("Cannot find kirwel.dat\n");
    return 0;
  }
  fclose(f);
  report(stdout);
  return 0;
}
#endif
