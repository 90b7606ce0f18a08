/*
 * slowwaits MODE: threads that wait long but are never deadlocked, for
 * the deadlock watch of threadline to leave alone.
 *	timed  main waits on a condition with a time limit of 1 s, alone
 *	held   main holds a mutex and sleeps 1 s while a worker waits for it
 *	input  main holds a mutex and reads a line while a worker waits for it
 *	signal main waits on a semaphore that the handler of SIGUSR1 posts
 */
#define _GNU_SOURCE
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static sem_t posted;

static void post(int signal_number)
{
	(void)signal_number;
	sem_post(&posted);
}

static void *waiter(void *unused)
{
	(void)unused;
	pthread_mutex_lock(&lock);
	printf("worker: got the mutex\n");
	pthread_mutex_unlock(&lock);
	return NULL;
}

int main(int argc, char **argv)
{
	const char *mode = argc > 1 ? argv[1] : "";
	pthread_t worker;
	char line[64];

	if (strcmp(mode, "timed") == 0) {
		struct timespec deadline;
		clock_gettime(CLOCK_REALTIME, &deadline);
		deadline.tv_sec += 1;
		pthread_mutex_lock(&lock);
		pthread_cond_timedwait(&changed, &lock, &deadline);
		pthread_mutex_unlock(&lock);
		printf("main: timed out\n");
		return 0;
	}
	if (strcmp(mode, "signal") == 0) {
		sem_init(&posted, 0, 0);
		signal(SIGUSR1, post);
		printf("main: waiting\n");
		fflush(stdout);
		while (sem_wait(&posted) != 0)
			;
		printf("main: posted\n");
		return 0;
	}
	if (strcmp(mode, "held") != 0 && strcmp(mode, "input") != 0) {
		fprintf(stderr, "usage: slowwaits timed|held|input|signal\n");
		return 2;
	}
	pthread_mutex_lock(&lock);
	pthread_create(&worker, NULL, waiter, NULL);
	if (strcmp(mode, "held") == 0)
		sleep(1);
	else if (fgets(line, sizeof line, stdin) != NULL)
		printf("main: read %s", line);
	pthread_mutex_unlock(&lock);
	pthread_join(worker, NULL);
	return 0;
}
