/*
 * A worker waits for a signal that may have been sent already.  It
 * waits without looking at any state first, so when main signals before
 * the worker waits, the signal is lost and the worker waits for ever.
 */
#include <pthread.h>
#include <stdio.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t started = PTHREAD_COND_INITIALIZER;

static void *worker(void *arg)
{
	(void)arg;
	pthread_mutex_lock(&lock);
	pthread_cond_wait(&started, &lock);	/* the fault: nothing says it came already */
	pthread_mutex_unlock(&lock);
	printf("worker: go\n");
	return NULL;
}

int main(void)
{
	pthread_t thread;

	pthread_create(&thread, NULL, worker, NULL);
	pthread_mutex_lock(&lock);
	pthread_cond_signal(&started);
	pthread_mutex_unlock(&lock);
	pthread_join(thread, NULL);
	printf("main: done\n");
	return 0;
}
