/* sumguard's work in plain C: four threads, one mutex, no checks. */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Computes the dot product of two vectors of 100 ones with four threads. main fills dotstr before
   creating them; each sums its own slice without the lock, then adds the result to total under
   mutexsum. main reads total after the last join. */
struct dot_work {
	double *vec_x;
	double *vec_y;
	double total;
	int slice_len;
};

static struct dot_work dotstr;
static pthread_mutex_t mutexsum;
static pthread_t callThd[4];

static double slicesum(int slice)
{
	/* The end is exclusive: slice 2 of length 25 covers 50 to 74. */
	int start = slice * dotstr.slice_len, end = start + dotstr.slice_len, i;
	double sum = 0.0;

	for (i = start; i < end; i++)
		sum += dotstr.vec_x[i] * dotstr.vec_y[i];
	return sum;
}

static void *dotprod(void *arg)
{
	double partial = slicesum((int)(intptr_t)arg);

	pthread_mutex_lock(&mutexsum);
	dotstr.total += partial;
	pthread_mutex_unlock(&mutexsum);
	pthread_exit(NULL);
}

int main(void)
{
	double *x = malloc(100 * sizeof *x), *y = malloc(100 * sizeof *y);
	pthread_attr_t attr;
	void *status;
	int i;

	for (i = 0; i < 100; i++) {
		x[i] = 1.0;
		y[i] = x[i];
	}
	/* Four threads times 25 must equal the 100 elements allocated. */
	dotstr.slice_len = 25;
	dotstr.vec_x = x;
	dotstr.vec_y = y;
	dotstr.total = 0.0;
	pthread_mutex_init(&mutexsum, NULL);
	pthread_attr_init(&attr);
	pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
	for (i = 0; i < 4; i++)
		pthread_create(&callThd[i], &attr, dotprod, (void *)(intptr_t)i);
	pthread_attr_destroy(&attr);
	for (i = 0; i < 4; i++)
		pthread_join(callThd[i], &status);
	printf("Sum =  %f \n", dotstr.total);
	free(x);
	free(y);
	pthread_mutex_destroy(&mutexsum);
	pthread_exit(NULL);
}
