/*
 * A sum shared out by OpenMP: its threads meet in libgomp, which
 * threadline does not record, so the summary must say so.
 */
#include <stdio.h>

int main(void)
{
	long sum = 0;

#pragma omp parallel for num_threads(2) reduction(+ : sum)
	for (long i = 1; i <= 1000; i++)
		sum += i;
	printf("sum %ld\n", sum);
	return 0;
}
