/*
 * sumsolo: the dot product of two vectors of 100 ones in one thread, as
 * one slice of the whole vectors.  Prints the same line as sumguard.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dotwork.h"
#include "outcheck.h"

/* The whole vectors are slice 0; the sum replaces whatever total held. */
static void dotprod(void)
{
	dotstr.total = slicesum(0);
}

int main(void)
{
	int length = 100;

	watch_stdout("sumsolo");
	if (setup_vectors(length, length) != 0) {
		fprintf(stderr, "sumsolo: cannot allocate the vectors: %s\n",
		    strerror(errno));
		exit(1);
	}
	dotprod();
	printf("Sum =  %f \n", dotstr.total);
	release_vectors();
	return 0;
}
