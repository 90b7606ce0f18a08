/*
 * Small programs whose every outcome is known when each memory access
 * is a choice point, one per argument.  Built with -fsanitize=thread.
 *
 *   guarded   two threads add 1 twice to a counter under a mutex: 4
 *   atomic    the same with atomic adds: 4
 *   flag      a thread sets data, then an atomic flag; main spins on
 *             the flag, then prints data: always 42
 *   plainflag the same with a plain volatile flag (a race)
 *   store     each of two threads stores to its variable, then loads
 *             the other's: "0 0" only where stores are delayed, which
 *             sequential consistency never does
 *   bytes     two threads each write their own byte of one word: no race
 *   forever   main spins on an atomic flag that a thread clears, never sets
 *   alone     main spins on an atomic flag that no other thread touches
 *   path      prints the library path it was given, once a thread ran
 *   heap      two threads each add 1 to a counter on the heap, unguarded
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
int counter;
int data;
int flag;
volatile int plain_flag;
int x, y, seen_x, seen_y;
char pair[2];

static void *add_guarded(void *unused)
{
	(void)unused;
	for (int i = 0; i < 2; i++) {
		pthread_mutex_lock(&lock);
		counter = counter + 1;
		pthread_mutex_unlock(&lock);
	}
	return NULL;
}

static void *add_atomic(void *unused)
{
	(void)unused;
	for (int i = 0; i < 2; i++)
		__atomic_fetch_add(&counter, 1, __ATOMIC_RELAXED);
	return NULL;
}

static void *publish(void *unused)
{
	(void)unused;
	data = 42;
	__atomic_store_n(&flag, 1, __ATOMIC_RELEASE);
	return NULL;
}

static void *publish_plainly(void *unused)
{
	(void)unused;
	data = 42;
	plain_flag = 1;
	return NULL;
}

static void *store_x(void *unused)
{
	(void)unused;
	__atomic_store_n(&x, 1, __ATOMIC_RELAXED);
	seen_y = __atomic_load_n(&y, __ATOMIC_RELAXED);
	return NULL;
}

static void *store_y(void *unused)
{
	(void)unused;
	__atomic_store_n(&y, 1, __ATOMIC_RELAXED);
	seen_x = __atomic_load_n(&x, __ATOMIC_RELAXED);
	return NULL;
}

static void *clear_flag(void *unused)
{
	(void)unused;
	__atomic_store_n(&flag, 0, __ATOMIC_RELEASE);
	return NULL;
}

static void *write_byte(void *which)
{
	pair[(long)which] = 'a' + (char)(long)which;
	return NULL;
}

static int *on_heap;

static void *add_on_heap(void *unused)
{
	(void)unused;
	*on_heap = *on_heap + 1;
	return NULL;
}

static void two(void *(*first)(void *), void *(*second)(void *))
{
	pthread_t threads[2];

	pthread_create(&threads[0], NULL, first, (void *)0L);
	pthread_create(&threads[1], NULL, second, (void *)1L);
	pthread_join(threads[0], NULL);
	pthread_join(threads[1], NULL);
}

int main(int argc, char **argv)
{
	const char *kind = argc > 1 ? argv[1] : "";

	if (strcmp(kind, "guarded") == 0) {
		two(add_guarded, add_guarded);
		printf("counter = %d\n", counter);
	} else if (strcmp(kind, "atomic") == 0) {
		two(add_atomic, add_atomic);
		printf("counter = %d\n", counter);
	} else if (strcmp(kind, "flag") == 0) {
		pthread_t thread;
		pthread_create(&thread, NULL, publish, NULL);
		while (!__atomic_load_n(&flag, __ATOMIC_ACQUIRE))
			;
		printf("data = %d\n", data);
		pthread_join(thread, NULL);
	} else if (strcmp(kind, "plainflag") == 0) {
		pthread_t thread;
		pthread_create(&thread, NULL, publish_plainly, NULL);
		while (!plain_flag)
			;
		printf("data = %d\n", data);
		pthread_join(thread, NULL);
	} else if (strcmp(kind, "store") == 0) {
		two(store_x, store_y);
		printf("%d %d\n", seen_x, seen_y);
	} else if (strcmp(kind, "bytes") == 0) {
		two(write_byte, write_byte);
		printf("%.2s\n", pair);
	} else if (strcmp(kind, "forever") == 0 || strcmp(kind, "alone") == 0) {
		pthread_t thread;
		pthread_create(&thread, NULL, kind[0] == 'f' ? clear_flag : add_atomic, NULL);
		while (!__atomic_load_n(&flag, __ATOMIC_ACQUIRE))
			;
		printf("never\n");
	} else if (strcmp(kind, "path") == 0) {
		const char *path = getenv("LD_LIBRARY_PATH");
		two(add_atomic, add_atomic);
		printf("LD_LIBRARY_PATH %s, THREADLINE_TSAN_FOLDER %s\n", path ? path : "unset",
		    getenv("THREADLINE_TSAN_FOLDER") ? "set" : "unset");
	} else if (strcmp(kind, "heap") == 0) {
		on_heap = calloc(1, sizeof *on_heap);
		if (on_heap == NULL)
			return 1;
		two(add_on_heap, add_on_heap);
		printf("%d\n", *on_heap);
	} else {
		fprintf(stderr, "memorykinds: %s: not a kind\n", kind);
		return 2;
	}
	return 0;
}
