/* sumsolo's work in plain C. */
#include <stdio.h>
#include <stdlib.h>

/* Computes the dot product of two vectors of 100 ones in a single thread. main must fill dotstr
   before calling dotprod, which leaves the result in total. */
struct dot_work {
	double *vec_x;
	double *vec_y;
	double total;
	int slice_len;
};

static struct dot_work dotstr;

static double slicesum(int slice)
{
	int start = slice * dotstr.slice_len, end = start + dotstr.slice_len, i;
	double sum = 0.0;

	for (i = start; i < end; i++)
		sum += dotstr.vec_x[i] * dotstr.vec_y[i];
	return sum;
}

static void dotprod(void)
{
	/* With slice_len the whole length, slice 0 covers 0 to 99. */
	dotstr.total = slicesum(0);
}

int main(void)
{
	int length = 100, i;
	double *x = malloc(length * sizeof *x), *y = malloc(length * sizeof *y);

	for (i = 0; i < length; i++) {
		x[i] = 1.0;
		y[i] = x[i];
	}
	dotstr.slice_len = length;
	dotstr.vec_x = x;
	dotstr.vec_y = y;
	dotstr.total = 0.0;
	dotprod();
	printf("Sum =  %f \n", dotstr.total);
	free(x);
	free(y);
	return 0;
}
