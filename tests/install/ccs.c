/* A file read and written through the C library's wide streams in a
 * charset of its iconv, as fopen's "ccs=" names it:
 *   ccs CHARSET read FILE    prints the characters read, as U+XXXX lines
 *   ccs CHARSET write FILE   writes "A" and U+4E00
 * Exits 1 when the stream cannot be opened or converts nothing. */
#include <stdio.h>
#include <string.h>
#include <wchar.h>

int main(int argc, char **argv) {
    if (argc != 4 || (strcmp(argv[2], "read") != 0 && strcmp(argv[2], "write") != 0)) {
        fprintf(stderr, "usage: ccs CHARSET read|write FILE\n");
        return 2;
    }
    int reading = strcmp(argv[2], "read") == 0;
    char mode[128];
    snprintf(mode, sizeof mode, "%s,ccs=%s", reading ? "r" : "w", argv[1]);
    FILE *f = fopen(argv[3], mode);
    if (!f) {
        perror("fopen");
        return 1;
    }
    int n = 0;
    if (reading) {
        wint_t c;
        while ((c = fgetwc(f)) != WEOF) {
            printf("U+%04X\n", (unsigned)c);
            n++;
        }
        if (ferror(f)) {
            perror("fgetwc");
            return 1;
        }
    } else {
        n = fputws(L"A\u4E00", f) >= 0;
        if (!n) perror("fputws");
    }
    if (fclose(f) != 0) {
        perror("fclose");
        return 1;
    }
    return n ? 0 : 1;
}
