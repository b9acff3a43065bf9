/* The floor the report is measured against: a bare C program that reads
 * kirwel.dat from the current directory and prints the same report, line for
 * line and with the same format strings, through printf into stdout's own
 * buffer. Built with the same flags as the tool, it is what the report costs
 * when nothing stands between the format strings and the C library. */
#include <stdio.h>
#include <string.h>

static unsigned char image[86400];

/* A little-endian word of the file, signed or unsigned. */
static unsigned word(size_t at) { return (unsigned)(image[at] | image[at + 1] << 8); }
static int sword(size_t at) { return (int)(short)word(at); }

/* A text field up to its first NUL or its width, as a C string in buf. */
static const char *text(char *buf, size_t at, size_t width) {
  const unsigned char *nul = memchr(image + at, 0, width);
  size_t n = nul ? (size_t)(nul - (image + at)) : width;
  memcpy(buf, image + at, n);
  buf[n] = '\0';
  return buf;
}

int main(void) {
  char a[128], b[128], c[128];
  int i, d, k, j, m, e, p;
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

  printf("Sysop = %s\n", text(a, 0, 32));
  printf("nchans = %d\n", sword(32));
  printf("visitors_allowed = %d\n", sword(34));
  printf("work_file_path = %s\n", text(a, 7338, 50));
  printf("makenewaccts = %d\n", sword(3546));
  printf("newacctpriv = %d\n", sword(3548));
  printf("email files = %s\n", text(a, 3574, 112));

  printf("Hardware Setup:\n");
  /* The blank flag of "% 4X" adds nothing to an unsigned conversion; the
   * board prints it so, and so does this. */
#pragma GCC diagnostic ignored "-Wformat"
  printf("Line  Addr   Modem Init                      Fixed Baud Flow, Parms Irq\n");
  printf("-----------------------------------------------------------------------\n");
  for (i = 0; i < 65; ++i)
    printf("%2d  % 4X  %-40.40s %1.1d %5d %1.1d, %4.4s %.1d\n", i, word(2896 + 2 * i), text(a, 36 + 40 * i, 40),
           sword(2636 + 2 * i), sword(3026 + 2 * i), sword(3156 + 2 * i), text(b, 3286 + 4 * i, 4),
           sword(2766 + 2 * i));

  printf("--- Logon Doors ---\n");
  for (d = 0; d < 8; ++d) printf("\t%1d: '%s'\n", d + 1, text(a, 7388 + 40 * d, 40));
  printf("--- Timed Doors ---\n");
  for (d = 0; d < 4; ++d) printf("\t%1d: '%s'\n", d + 1, text(a, 7748 + 40 * d, 40));

  printf("--- Files ---\n");
  for (k = 0; k < 64; ++k) {
    size_t lib = 8004 + 1104 * (size_t)k;
    printf("Library %d:\n\tlib_name = %s\n", k + 1, text(a, lib, 30));
    printf("\tupload path = %s\n", text(a, lib + 30, 30));
    printf("\tdownload password = %s\n", image[lib + 60] ? "********" : "");
    printf("\tlibrarian = %s\n", text(a, lib + 72, 32));
    for (j = 0; j < 20; ++j) {
      size_t cat = lib + 104 + 50 * (size_t)j;
      printf("\tcategory %d:\n\t\t%s\n", j, text(a, cat, 20));
      printf("\t\tdownload path = '%s'\n", text(a, cat + 20, 30));
    }
  }

  printf("--- Menu Section ---\n");
  for (m = 0; m < 6; ++m) {
    size_t menu = 78660 + 1140 * (size_t)m;
    printf("Menu %d:\n", m);
    printf("    Select    Action                         Cost\n");
    printf("    ---------------------------------------------\n");
    for (e = 0; e < 30; ++e)
      printf("    %-6.6s    '%-30.30s' %d\n", text(a, menu + 6 * e, 6), text(b, menu + 180 + 30 * e, 30),
             sword(menu + 1080 + 2 * e));
  }

  printf("--- Message Bases ---\n");
  for (i = 0; i < 64; ++i)
    printf("\t%2d. '%s'  '%s'  (%d)\n", i + 1, text(a, 3686 + 30 * i, 30), text(b, 5606 + 20 * i, 20),
           sword(6886 + 2 * i));

  printf("--- Additional Download Paths ---\n");
  for (p = 0; p < 30; ++p) printf("\t%2d. '%s'\n", p + 1, text(c, 85500 + 30 * p, 30));
  return 0;
}
