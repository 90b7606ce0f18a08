/*
 * ordersdemo MODE: small programs whose orders are known, for
 * threadline --orders.
 *
 * race: two workers print one line each with nothing between them, in
 * either order; main prints "both joined" after joining them.
 * handoff: main prints "main: go ahead", then sets a flag under a mutex
 * and signals a condition variable; the worker waits for the flag and
 * prints "worker: going" after it.
 * post: main prints "main: posting", then posts a semaphore that the
 * worker waits on before it prints "worker: posted to".
 * signal: a worker prints six lines, main signals it once in between,
 * and the handler prints "handler: signal" wherever the signal came;
 * it ends with status 3 if the handler it reads back is not its own.
 * counter: two workers take the items 1 to 10 from a counter under a
 * mutex, each printing what it took; how they share them is luck.
 * won: two workers race for a flag under a mutex; the winner prints
 * that it won, between main's "start" and "done".
 * nested: main makes two workers, and each makes a child that prints
 * one line: the children's numbers change from run to run.
 * pingpong: main and a worker take turns through two semaphores that
 * start at 0: seven lines, always in the same order.
 * twoposts: main posts a semaphore that starts at 0 twice, printing a
 * line before each post; the worker waits twice, then prints its line,
 * which is always the last.
 */
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static pthread_mutex_t guard = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t flag_set = PTHREAD_COND_INITIALIZER;
static int go;
static sem_t ready, back;
static int next_item = 1;
static const char *winner;
static volatile int spin_sink;

static void spin(int rounds)
{
	for (int i = 0; i < rounds; i++)
		spin_sink = spin_sink + i;
}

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

static void on_signal(int)
{
	printf("handler: signal\n");
}

/* The signal is blocked while a line is printed, so that it never splits one. */
static void *signalled(void *)
{
	sigset_t usr1;

	sigemptyset(&usr1);
	sigaddset(&usr1, SIGUSR1);
	for (int i = 1; i <= 6; i++) {
		pthread_sigmask(SIG_BLOCK, &usr1, NULL);
		printf("worker: line %d\n", i);
		pthread_sigmask(SIG_UNBLOCK, &usr1, NULL);
		spin(4000000);
	}
	return NULL;
}

static void *taker(void *name)
{
	for (;;) {
		pthread_mutex_lock(&guard);
		int item = next_item <= 10 ? next_item++ : 0;
		if (item > 0)
			printf("%s took item %d\n", (const char *)name, item);
		pthread_mutex_unlock(&guard);
		if (item == 0)
			return NULL;
		spin(2000);
	}
}

static void *contender(void *name)
{
	pthread_mutex_lock(&guard);
	if (winner == NULL) {
		winner = (const char *)name;
		printf("%s won\n", (const char *)name);
	}
	pthread_mutex_unlock(&guard);
	return NULL;
}

static void *child(void *name)
{
	printf("child of %s\n", (const char *)name);
	return NULL;
}

static void *parent(void *name)
{
	pthread_t made;

	pthread_create(&made, NULL, child, name);
	pthread_join(made, NULL);
	return NULL;
}

static void *ponger(void *)
{
	for (int i = 1; i <= 3; i++) {
		sem_wait(&ready);
		printf("pong %d\n", i);
		sem_post(&back);
	}
	return NULL;
}

static void *twice(void *)
{
	sem_wait(&ready);
	sem_wait(&ready);
	printf("worker: took both\n");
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
	} else if (strcmp(mode, "signal") == 0) {
		struct sigaction seen;
		signal(SIGUSR1, on_signal);
		/* A tracer that put a handler of its own in between must not show it. */
		if (sigaction(SIGUSR1, NULL, &seen) != 0 || seen.sa_handler != on_signal ||
		    signal(SIGUSR1, on_signal) != on_signal) {
			fprintf(stderr, "ordersdemo: the handler of SIGUSR1 is not the one set\n");
			return 3;
		}
		printf("main: start\n");
		pthread_create(&threads[0], NULL, signalled, NULL);
		/* A moment that changes from run to run, as a signal's does. */
		usleep(500 + getpid() % 7 * 1000);
		pthread_kill(threads[0], SIGUSR1);
		pthread_join(threads[0], NULL);
		printf("main: joined\n");
	} else if (strcmp(mode, "counter") == 0) {
		pthread_create(&threads[0], NULL, taker, (void *)"A");
		pthread_create(&threads[1], NULL, taker, (void *)"B");
		pthread_join(threads[0], NULL);
		pthread_join(threads[1], NULL);
	} else if (strcmp(mode, "won") == 0) {
		printf("start\n");
		pthread_create(&threads[0], NULL, contender, (void *)"A");
		pthread_create(&threads[1], NULL, contender, (void *)"B");
		pthread_join(threads[0], NULL);
		pthread_join(threads[1], NULL);
		printf("done\n");
	} else if (strcmp(mode, "nested") == 0) {
		pthread_create(&threads[0], NULL, parent, (void *)"A");
		pthread_create(&threads[1], NULL, parent, (void *)"B");
		pthread_join(threads[0], NULL);
		pthread_join(threads[1], NULL);
		printf("main: all joined\n");
	} else if (strcmp(mode, "pingpong") == 0) {
		sem_init(&ready, 0, 0);
		sem_init(&back, 0, 0);
		pthread_create(&threads[0], NULL, ponger, NULL);
		for (int i = 1; i <= 3; i++) {
			printf("ping %d\n", i);
			sem_post(&ready);
			sem_wait(&back);
		}
		printf("ping 4\n");
		pthread_join(threads[0], NULL);
	} else if (strcmp(mode, "twoposts") == 0) {
		sem_init(&ready, 0, 0);
		pthread_create(&threads[0], NULL, twice, NULL);
		printf("main: posting 1\n");
		sem_post(&ready);
		printf("main: posting 2\n");
		sem_post(&ready);
		pthread_join(threads[0], NULL);
	} else {
		fprintf(stderr, "usage: ordersdemo race|handoff|post|signal|counter|won|nested|"
		    "pingpong|twoposts\n");
		return 2;
	}
	return 0;
}
