/*
 * Allocates, sums by slice and frees the vectors that dotstr points to; setup_vectors must succeed
 * before slicesum runs, and adding its results into total is left to the caller.
 */
#include <errno.h>
#include <stdlib.h>

#include "dotwork.h"

struct dot_work dotstr;

int setup_vectors(int length, int slice_len)
{
	double *first, *second;
	int i;

	first = (double *)malloc((size_t)length * sizeof *first);
	if (first == NULL)
		return -1;
	second = (double *)malloc((size_t)length * sizeof *second);
	if (second == NULL) {
		free(first);
		errno = ENOMEM;		/* whatever free did to it */
		return -1;
	}
	for (i = 0; i < length; i++) {
		first[i] = 1.0;
		second[i] = first[i];
	}
	dotstr.slice_len = slice_len;
	dotstr.vec_x = first;
	dotstr.vec_y = second;
	dotstr.total = 0.0;
	return 0;
}

void release_vectors(void)
{
	// Both pointers keep their old values in dotstr, so slicesum must not run again before another
	// setup_vectors.
	free(dotstr.vec_x);
	free(dotstr.vec_y);
}

double slicesum(int slice)
{
	int len = dotstr.slice_len;
	const double *x = dotstr.vec_x;
	const double *y = dotstr.vec_y;
	int start, end, i;
	double sum;

	start = slice * len;
	end = start + len;
	sum = 0.0;
	for (i = start; i < end; i++)
		sum += x[i] * y[i];
	return sum;
}
