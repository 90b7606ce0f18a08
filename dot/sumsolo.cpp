/*
 * sumsolo: the dot product of two vectors of 100 ones in one thread, as
 * one slice of the whole vectors.  Prints the same line as sumguard.
 */
#include <err.h>
#include <stdio.h>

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
	if (setup_vectors(length, length) != 0)
		err(1, "cannot allocate the vectors");
	dotprod();
	printf("Sum =  %f \n", dotstr.total);
	release_vectors();
	return 0;
}
