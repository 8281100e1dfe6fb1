/* A C program asks libicvhost which codeset a text needs: the header as
 * C11, the record read field by field. */
#include <stdio.h>
#include <string.h>

#include "icv/host.h"

int main(int argc, char **argv) {
    static const char text[] = "EUR \xA3\xE1\n"; /* the euro sign of CP950 */
    icvh_detection r;
    if (argc != 2 || icvh_detect(argv[1], text, sizeof text - 1, &r) != 0) {
        fprintf(stderr, "detect_from_c: %s\n", icvh_error());
        return 2;
    }
    if (r.chosen < 0) return 1;
    const icvh_candidate *c = &r.candidates[r.chosen];
    printf("%s\n", c->codeset);
    for (size_t i = 0; i < r.count; i++) {
        const icvh_candidate *o = &r.candidates[i];
        if (o->fit == ICVH_FAILS)
            printf("%s: %llu at %llu:%llu (byte %llu)\n", o->codeset, o->problems, o->first_problem.line,
                   o->first_problem.column, o->first_problem.offset);
    }
    const icvh_candidate *big5 = NULL;
    for (size_t i = 0; i < r.count; i++)
        if (strcmp(r.candidates[i].codeset, "BIG5") == 0) big5 = &r.candidates[i];
    return strcmp(c->codeset, "CP950") == 0 && big5 != NULL && big5->first_problem.offset == 4 &&
                   big5->first_problem.len == 2
               ? 0
               : 1;
}
