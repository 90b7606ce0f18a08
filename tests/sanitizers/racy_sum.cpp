/*
 * sumguard's sum with the mutex taken away, built only with
 * ThreadSanitizer: four workers add their partial sums into the shared
 * total at once, a data race that the detector must report.  The address
 * of the total goes to standard error first, so that the test can tell
 * that the race reported is the one on the total.
 */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#include "dotwork.h"

enum { NUMTHRDS = 4, SLICE_LEN = 25 };

static void *dotprod(void *arg)
{
	int slice = (int)(intptr_t)arg;
	double partial = slicesum(slice);

	dotstr.total += partial;	/* no lock: the fault planted here */
	return NULL;
}

int main(void)
{
	pthread_t threads[NUMTHRDS];
	int i;

	if (setup_vectors(NUMTHRDS * SLICE_LEN, SLICE_LEN) != 0)
		return 1;
	fprintf(stderr, "the total is at %p\n", (void *)&dotstr.total);
	for (i = 0; i < NUMTHRDS; i++)
		if (pthread_create(&threads[i], NULL, dotprod,
		    (void *)(intptr_t)i) != 0)
			return 1;
	for (i = 0; i < NUMTHRDS; i++)
		pthread_join(threads[i], NULL);
	printf("Sum =  %f \n", dotstr.total);
	release_vectors();
	return 0;
}
