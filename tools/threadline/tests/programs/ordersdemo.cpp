/*
 * ordersdemo race|handoff|post: three small programs whose orders are
 * known, for threadline --orders.
 *
 * race: two workers print one line each with nothing between them, in
 * either order; main prints "both joined" after joining them.
 * handoff: main prints "main: go ahead", then sets a flag under a mutex
 * and signals a condition variable; the worker waits for the flag and
 * prints "worker: going" after it.
 * post: main prints "main: posting", then posts a semaphore that the
 * worker waits on before it prints "worker: posted to".
 */
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>

static pthread_mutex_t guard = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t flag_set = PTHREAD_COND_INITIALIZER;
static int go;
static sem_t ready;

static void *racer(void *name)
{
	printf("%s: here\n", (const char *)name);
	return NULL;
}

static void *waiter(void *)
{
	pthread_mutex_lock(&guard);
	while (!go)
		pthread_cond_wait(&flag_set, &guard);
	pthread_mutex_unlock(&guard);
	printf("worker: going\n");
	return NULL;
}

static void *poster(void *)
{
	sem_wait(&ready);
	printf("worker: posted to\n");
	return NULL;
}

int main(int argc, char **argv)
{
	pthread_t threads[2];
	const char *mode = argc > 1 ? argv[1] : "";

	if (strcmp(mode, "race") == 0) {
		pthread_create(&threads[0], NULL, racer, (void *)"first");
		pthread_create(&threads[1], NULL, racer, (void *)"second");
		pthread_join(threads[0], NULL);
		pthread_join(threads[1], NULL);
		printf("both joined\n");
	} else if (strcmp(mode, "handoff") == 0) {
		pthread_create(&threads[0], NULL, waiter, NULL);
		printf("main: go ahead\n");
		pthread_mutex_lock(&guard);
		go = 1;
		pthread_cond_signal(&flag_set);
		pthread_mutex_unlock(&guard);
		pthread_join(threads[0], NULL);
	} else if (strcmp(mode, "post") == 0) {
		sem_init(&ready, 0, 0);
		pthread_create(&threads[0], NULL, poster, NULL);
		printf("main: posting\n");
		sem_post(&ready);
		pthread_join(threads[0], NULL);
	} else {
		fprintf(stderr, "usage: ordersdemo race|handoff|post\n");
		return 2;
	}
	return 0;
}
