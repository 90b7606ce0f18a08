/*
 * sumguard's sum without its mutex: four threads each add the sum of
 * their slice of two vectors of ones into one shared total.  The add
 * is a read, an addition and a write; when two threads read the total
 * before either writes it back, one of the two parts is lost.
 *
 * Build it with gcc -g -fsanitize=thread and run it under
 * threadline --explore to see every total it can print.
 */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#define NUMTHRDS	4
#define VECLEN		25

double a[NUMTHRDS * VECLEN], b[NUMTHRDS * VECLEN];
double total;

static void *dotprod(void *arg)
{
	int slice = (int)(intptr_t)arg;
	double part = 0;
	int i;

	for (i = slice * VECLEN; i < (slice + 1) * VECLEN; i++)
		part += a[i] * b[i];
	total = total + part;	/* no lock around the read and the write */
	return NULL;
}

int main(void)
{
	pthread_t threads[NUMTHRDS];
	int i;

	for (i = 0; i < NUMTHRDS * VECLEN; i++)
		a[i] = b[i] = 1.0;
	for (i = 0; i < NUMTHRDS; i++)
		pthread_create(&threads[i], NULL, dotprod, (void *)(intptr_t)i);
	for (i = 0; i < NUMTHRDS; i++)
		pthread_join(threads[i], NULL);
	printf("Sum =  %f \n", total);
	return 0;
}
