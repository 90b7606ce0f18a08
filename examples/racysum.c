/*
 * Four threads each add their part to a total that no lock guards.
 * "total = total + part" is a read, then a write: when two threads read
 * before either writes, one part is lost.  Built with gcc -g
 * -fsanitize=thread, every access is a choice point under threadline
 * --explore, which finds each sum a lost update can leave.
 */
#include <pthread.h>
#include <stdio.h>

#define THREADS 4

static int total;

static void *add_part(void *arg)
{
	int part = 25;

	(void)arg;
	total = total + part;	/* the fault: nothing guards total */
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
