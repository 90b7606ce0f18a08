/*
 * lostwakeup.c mended: the signal leaves a mark (go), set under the
 * lock, and the worker waits only while it is not set.  A signal sent
 * before the wait is no longer lost.
 */
#include <pthread.h>
#include <stdio.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t started = PTHREAD_COND_INITIALIZER;
static int go;

static void *worker(void *arg)
{
	(void)arg;
	pthread_mutex_lock(&lock);
	while (!go)
		pthread_cond_wait(&started, &lock);
	pthread_mutex_unlock(&lock);
	printf("worker: go\n");
	return NULL;
}

int main(void)
{
	pthread_t thread;

	pthread_create(&thread, NULL, worker, NULL);
	pthread_mutex_lock(&lock);
	go = 1;
	pthread_cond_signal(&started);
	pthread_mutex_unlock(&lock);
	pthread_join(thread, NULL);
	printf("main: done\n");
	return 0;
}
