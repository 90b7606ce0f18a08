/*
 * Two workers each do two phases, and the second phase must not start
 * before every worker has done the first.  Nothing here makes them
 * wait: a worker's second phase can come before the other's first.
 */
#include <pthread.h>
#include <stdio.h>

static void *worker(void *arg)
{
	long number = (long)arg;

	printf("worker %ld: phase 1\n", number);
	/* the fault: no barrier between the phases */
	printf("worker %ld: phase 2\n", number);
	return NULL;
}

int main(void)
{
	pthread_t threads[2];
	long i;

	for (i = 0; i < 2; i++)
		pthread_create(&threads[i], NULL, worker, (void *)i);
	for (i = 0; i < 2; i++)
		pthread_join(threads[i], NULL);
	return 0;
}
