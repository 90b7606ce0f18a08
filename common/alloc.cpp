#include <err.h>
#include <errno.h>
#include <stdlib.h>

#include "alloc.h"

void *must_allocate(size_t bytes, const char *what, int status)
{
	void *memory = malloc(bytes);

	if (memory == NULL) {
		errno = ENOMEM;		/* a preloaded malloc may not set it */
		err(status, "cannot allocate %s", what);
	}
	return memory;
}
