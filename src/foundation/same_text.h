/* Whether two NUL-terminated texts of the module's own are the same,
   compared here: the C library's comparison is one more function for the
   loader to bind at each load, for the few comparisons the module makes.
   C, for the interpreter layer's C files too. */
#pragma once

static inline int storer_same_text(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}
