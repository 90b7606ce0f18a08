/*
 * main spins on an atomic flag that a worker sets after its line: built
 * with ThreadSanitizer's instrumentation, each load is a choice point,
 * and the exploration must not spin with it.
 */
#include <pthread.h>
#include <stdio.h>

static int flag;

static void *setter(void *arg)
{
	(void)arg;
	printf("set\n");
	__atomic_store_n(&flag, 1, __ATOMIC_SEQ_CST);
	return NULL;
}

int main(void)
{
	pthread_t thread;

	pthread_create(&thread, NULL, setter, NULL);
	while (!__atomic_load_n(&flag, __ATOMIC_SEQ_CST))
		;
	printf("seen\n");
	pthread_join(thread, NULL);
	return 0;
}
