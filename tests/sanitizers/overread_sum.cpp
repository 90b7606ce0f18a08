/*
 * The dot product of sumsolo with the classic off-by-one of its loop,
 * built only with AddressSanitizer: "<=" reads the element just past
 * each vector of 100, which the detector must report.
 */
#include <stdio.h>

#include "dotwork.h"

int main(void)
{
	int length = 100;
	double sum = 0.0;
	int i;

	if (setup_vectors(length, length) != 0)
		return 1;
	for (i = 0; i <= length; i++)	/* the fault planted here */
		sum += dotstr.vec_x[i] * dotstr.vec_y[i];
	printf("Sum =  %f \n", sum);
	release_vectors();
	return 0;
}
