/*
 * tracedemo: a small threaded program that writes to standard output
 * through every kind of call libthreadline.so watches, takes a mutex
 * with lock and with trylock, and ends its main thread with
 * pthread_exit.  Its output is fixed:
 *
 *	start 1
 *	<0xB0 byte> & <tag> "quoted"
 *	(the two worker lines, in either order)
 *	joined 2
 *	no line feed		(without one)
 */
#include <pthread.h>
#include <sched.h>
#include <stdio.h>

static pthread_mutex_t guard = PTHREAD_MUTEX_INITIALIZER;

static void *by_lock(void *)
{
	pthread_mutex_lock(&guard);
	fwrite("worker 0: fwrite under lock\n", 1, 28, stdout);
	pthread_mutex_unlock(&guard);
	return NULL;
}

static void *by_trylock(void *)
{
	while (pthread_mutex_trylock(&guard) != 0)
		sched_yield();
	putchar('w');
	fputs("orker 1: putchar, fputs", stdout);
	puts(" and puts under trylock");
	pthread_mutex_unlock(&guard);
	pthread_exit(NULL);
}

int main(void)
{
	pthread_t threads[2];
	int i;

	printf("%s %d\n", "start", 1);
	fputc(0xb0, stdout);
	fprintf(stdout, " & <tag> \"quoted\"\n");
	fflush(stdout);
	pthread_create(&threads[0], NULL, by_lock, NULL);
	pthread_create(&threads[1], NULL, by_trylock, NULL);
	for (i = 0; i < 2; i++)
		pthread_join(threads[i], NULL);
	printf("joined %d\n", i);
	fprintf(stderr, "tracedemo: this goes to standard error\n");
	printf("no line feed");
	pthread_exit(NULL);
}
