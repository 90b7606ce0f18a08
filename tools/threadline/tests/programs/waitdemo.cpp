/*
 * waitdemo MODE: a worker and the main thread in one of the ways that a
 * picture must show truly.  It prints nothing but "done" at the end.
 *
 *	condition	the worker waits on a condition variable under a mutex;
 *			main sleeps 20 ms, then takes the mutex and signals
 *	trylock		main holds the mutex while the worker's trylock fails
 *	crash		the worker dies of SIGSEGV after 5 ms
 *	leave		the worker sleeps; main calls exit() after 10 ms
 */
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static pthread_mutex_t guard = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int ready;
static const char *mode;

static void *worker(void *)
{
	if (strcmp(mode, "condition") == 0) {
		pthread_mutex_lock(&guard);
		while (!ready)
			pthread_cond_wait(&changed, &guard);
		pthread_mutex_unlock(&guard);
	} else if (strcmp(mode, "trylock") == 0) {
		if (pthread_mutex_trylock(&guard) == 0)
			pthread_mutex_unlock(&guard);
	} else if (strcmp(mode, "crash") == 0) {
		usleep(5000);
		raise(SIGSEGV);
	} else {
		sleep(10);
	}
	return NULL;
}

int main(int argc, char **argv)
{
	pthread_t thread;

	if (argc != 2)
		return 2;
	mode = argv[1];
	if (strcmp(mode, "trylock") == 0)
		pthread_mutex_lock(&guard);
	if (pthread_create(&thread, NULL, worker, NULL) != 0)
		return 1;
	if (strcmp(mode, "condition") == 0) {
		usleep(20000);
		pthread_mutex_lock(&guard);
		ready = 1;
		pthread_cond_signal(&changed);
		pthread_mutex_unlock(&guard);
	} else if (strcmp(mode, "leave") == 0) {
		usleep(10000);
		printf("done\n");
		exit(0);
	}
	pthread_join(thread, NULL);
	if (strcmp(mode, "trylock") == 0)
		pthread_mutex_unlock(&guard);
	printf("done\n");
	return 0;
}
