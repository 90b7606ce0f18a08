/*
 * sumsolo's sum with the release of the first vector forgotten: its
 * pointer is dropped before the end, so its 800 bytes are lost with no
 * pointer left to them, the leak that the memcheck tests are there to
 * find.  Built only without a sanitizer, where valgrind can run it.
 */
#include <stdio.h>
#include <stdlib.h>

#include "dotwork.h"

int main(void)
{
	int length = 100;
	double sum = 0.0;
	int i;

	if (setup_vectors(length, length) != 0)
		return 1;
	for (i = 0; i < length; i++)
		sum += dotstr.vec_x[i] * dotstr.vec_y[i];
	printf("Sum =  %f \n", sum);
	free(dotstr.vec_y);
	dotstr.vec_x = NULL;	/* the fault planted here */
	dotstr.vec_y = NULL;
	return 0;
}
