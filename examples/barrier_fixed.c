/*
 * barrier.c mended: a barrier for the two workers between the phases.
 * Every first phase is printed before any second phase, in every run.
 */
#include <pthread.h>
#include <stdio.h>

static pthread_barrier_t phases;

static void *worker(void *arg)
{
	long number = (long)arg;

	printf("worker %ld: phase 1\n", number);
	pthread_barrier_wait(&phases);
	printf("worker %ld: phase 2\n", number);
	return NULL;
}

int main(void)
{
	pthread_t threads[2];
	long i;

	pthread_barrier_init(&phases, NULL, 2);
	for (i = 0; i < 2; i++)
		pthread_create(&threads[i], NULL, worker, (void *)i);
	for (i = 0; i < 2; i++)
		pthread_join(threads[i], NULL);
	pthread_barrier_destroy(&phases);
	return 0;
}
