/*
 * Small programs whose every outcome is known, one per argument, for
 * threadline --explore: what each can print, where each deadlocks, and
 * what must not hang it.
 */
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t other = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
static pthread_once_t once = PTHREAD_ONCE_INIT;
static pthread_rwlock_t rwlock = PTHREAD_RWLOCK_INITIALIZER;
static sem_t first_done, second_done;
static volatile int flag;
static int counter;
static int fds[2];

/* twoprint: each worker prints one line. */
static void *print_name(void *arg)
{
	printf("%s\n", (const char *)arg);
	return NULL;
}

/* counter: each worker adds one under the lock and prints what it saw. */
static void *add_one(void *arg)
{
	(void)arg;
	pthread_mutex_lock(&lock);
	counter++;
	printf("saw %d\n", counter);
	pthread_mutex_unlock(&lock);
	return NULL;
}

/* once: both workers ask for the one initialisation. */
static void initialise(void)
{
	printf("initialised\n");
}

static void *once_worker(void *arg)
{
	(void)arg;
	pthread_once(&once, initialise);
	return NULL;
}

/* spinner: waits on a plain flag that main sets after its own line. */
static void *spin(void *arg)
{
	(void)arg;
	printf("spinner\n");
	while (!flag)
		;
	printf("spun\n");
	return NULL;
}

/* blockread: reads a pipe that main writes once. */
static void *read_pipe(void *arg)
{
	char byte;

	(void)arg;
	printf("reader\n");
	if (read(fds[0], &byte, 1) == 1)
		printf("read %c\n", byte);
	return NULL;
}

/* semaphores: two posts at 0 force "one two three". */
static void *sem_second(void *arg)
{
	(void)arg;
	sem_wait(&first_done);
	printf("two\n");
	sem_post(&second_done);
	return NULL;
}

/* trylock: a worker tries the lock main may hold. */
static void *try_it(void *arg)
{
	(void)arg;
	if (pthread_mutex_trylock(&lock) == 0) {
		printf("got it\n");
		pthread_mutex_unlock(&lock);
	} else {
		printf("busy\n");
	}
	return NULL;
}

/* rwlock: two readers and a writer. */
static void *reader(void *arg)
{
	pthread_rwlock_rdlock(&rwlock);
	printf("read %d by %s\n", counter, (const char *)arg);
	pthread_rwlock_unlock(&rwlock);
	return NULL;
}

/* broadcast: two waiters on one condition. */
static void *waiter(void *arg)
{
	pthread_mutex_lock(&lock);
	while (!counter)
		pthread_cond_wait(&cond, &lock);
	printf("%s woke\n", (const char *)arg);
	pthread_mutex_unlock(&lock);
	return NULL;
}

/* crash: one order dereferences a null pointer. */
static int *pointer;
static void *use_pointer(void *arg)
{
	(void)arg;
	pthread_mutex_lock(&lock);
	printf("%d\n", *pointer);
	pthread_mutex_unlock(&lock);
	return NULL;
}

/* selfjoin-like: a worker locks twice (normal mutex): a deadlock of one. */
static void *lock_twice(void *arg)
{
	(void)arg;
	pthread_mutex_lock(&other);
	pthread_mutex_lock(&other);
	return NULL;
}

int main(int argc, char **argv)
{
	pthread_t a, b, c;
	const char *kind = argc > 1 ? argv[1] : "";

	if (strcmp(kind, "twoprint") == 0) {
		pthread_create(&a, NULL, print_name, "A");
		pthread_create(&b, NULL, print_name, "B");
		pthread_join(a, NULL);
		pthread_join(b, NULL);
	} else if (strcmp(kind, "counter") == 0) {
		pthread_create(&a, NULL, add_one, NULL);
		pthread_create(&b, NULL, add_one, NULL);
		pthread_join(a, NULL);
		pthread_join(b, NULL);
		printf("total %d\n", counter);
	} else if (strcmp(kind, "once") == 0) {
		pthread_create(&a, NULL, once_worker, NULL);
		pthread_create(&b, NULL, once_worker, NULL);
		pthread_join(a, NULL);
		pthread_join(b, NULL);
		printf("done\n");
	} else if (strcmp(kind, "spinner") == 0) {
		pthread_create(&a, NULL, spin, NULL);
		printf("main\n");
		flag = 1;
		pthread_join(a, NULL);
		printf("joined\n");
	} else if (strcmp(kind, "blockread") == 0) {
		if (pipe(fds) != 0)
			return 2;
		pthread_create(&a, NULL, read_pipe, NULL);
		printf("main\n");
		if (write(fds[1], "x", 1) != 1)
			return 2;
		pthread_join(a, NULL);
		printf("joined\n");
	} else if (strcmp(kind, "semaphores") == 0) {
		sem_init(&first_done, 0, 0);
		sem_init(&second_done, 0, 0);
		pthread_create(&a, NULL, sem_second, NULL);
		printf("one\n");
		sem_post(&first_done);
		sem_wait(&second_done);
		printf("three\n");
		pthread_join(a, NULL);
	} else if (strcmp(kind, "trylock") == 0) {
		pthread_create(&a, NULL, try_it, NULL);
		pthread_mutex_lock(&lock);
		pthread_mutex_unlock(&lock);
		pthread_join(a, NULL);
	} else if (strcmp(kind, "rwlock") == 0) {
		pthread_create(&a, NULL, reader, "r1");
		pthread_create(&b, NULL, reader, "r2");
		pthread_rwlock_wrlock(&rwlock);
		counter = 1;
		pthread_rwlock_unlock(&rwlock);
		pthread_join(a, NULL);
		pthread_join(b, NULL);
	} else if (strcmp(kind, "broadcast") == 0) {
		pthread_create(&a, NULL, waiter, "w1");
		pthread_create(&b, NULL, waiter, "w2");
		pthread_mutex_lock(&lock);
		counter = 1;
		pthread_cond_broadcast(&cond);
		pthread_mutex_unlock(&lock);
		pthread_join(a, NULL);
		pthread_join(b, NULL);
	} else if (strcmp(kind, "crash") == 0) {
		static int value = 7;
		pthread_create(&a, NULL, use_pointer, NULL);
		pthread_mutex_lock(&lock);
		pointer = &value;
		pthread_mutex_unlock(&lock);
		pthread_join(a, NULL);
	} else if (strcmp(kind, "relock") == 0) {
		pthread_create(&a, NULL, lock_twice, NULL);
		pthread_join(a, NULL);
	} else if (strcmp(kind, "status") == 0) {
		pthread_create(&a, NULL, add_one, NULL);
		pthread_mutex_lock(&lock);
		int seen = counter;
		pthread_mutex_unlock(&lock);
		pthread_join(a, NULL);
		return seen == 0 ? 3 : 0;
	} else if (strcmp(kind, "stuckread") == 0) {
		/* a read no one will ever answer */
		if (pipe(fds) != 0)
			return 2;
		pthread_create(&a, NULL, read_pipe, NULL);
		pthread_join(a, NULL);
	} else if (strcmp(kind, "detached") == 0) {
		/* main does not wait: its exit may come before the worker's line */
		pthread_create(&a, NULL, print_name, "late");
		pthread_detach(a);
		printf("main\n");
	} else if (strcmp(kind, "pid") == 0) {
		pthread_create(&a, NULL, print_name, "A");
		pthread_join(a, NULL);
		printf("%d\n", (int)getpid());
	} else if (strcmp(kind, "time") == 0) {
		pthread_create(&a, NULL, print_name, "A");
		pthread_join(a, NULL);
		printf("%ld\n", (long)time(NULL));
	} else if (strcmp(kind, "three") == 0) {
		pthread_create(&a, NULL, print_name, "A");
		pthread_create(&b, NULL, print_name, "B");
		pthread_create(&c, NULL, print_name, "C");
		pthread_join(a, NULL);
		pthread_join(b, NULL);
		pthread_join(c, NULL);
	} else {
		fprintf(stderr, "explorekinds: %s: no such program\n", kind);
		return 2;
	}
	return 0;
}
