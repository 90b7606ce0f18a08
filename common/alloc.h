#ifndef ALLOC_H
#define ALLOC_H

#include <stddef.h>

/*
 * malloc that never returns NULL: when the memory cannot be had, the
 * program says what it was for ("PROGRAM: cannot allocate WHAT: Cannot
 * allocate memory") and exits with status.  A failed allocation is no
 * lesson of these programs, so none of them goes on after one.
 */
void *must_allocate(size_t bytes, const char *what, int status);

#endif
