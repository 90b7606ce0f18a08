/*
 * racysum.c mended: a mutex guards total, so each read and write of it
 * by one thread comes between the others' whole updates.  The sum is 100
 * in every run, memory accesses explored or not.
 */
#include <pthread.h>
#include <stdio.h>

#define THREADS 4

static int total;
static pthread_mutex_t guard = PTHREAD_MUTEX_INITIALIZER;	/* guards total */

static void *add_part(void *arg)
{
	int part = 25;

	(void)arg;
	pthread_mutex_lock(&guard);
	total = total + part;
	pthread_mutex_unlock(&guard);
	return NULL;
}

int main(void)
{
	pthread_t threads[THREADS];
	int i;

	for (i = 0; i < THREADS; i++)
		pthread_create(&threads[i], NULL, add_part, NULL);
	for (i = 0; i < THREADS; i++)
		pthread_join(threads[i], NULL);
	printf("Sum = %d\n", total);
	return 0;
}
