/*
 * Two threads take the same two locks in opposite orders.  Most runs
 * end well; in the one where each has taken its first lock before the
 * other takes its second, both wait for ever: a deadlock.
 * threadline --explore lockorder finds it and names who holds what.
 */
#include <pthread.h>
#include <stdio.h>

static pthread_mutex_t accounts = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t ledger = PTHREAD_MUTEX_INITIALIZER;

static void *deposit(void *arg)
{
	(void)arg;
	pthread_mutex_lock(&accounts);
	pthread_mutex_lock(&ledger);
	printf("deposit booked\n");
	pthread_mutex_unlock(&ledger);
	pthread_mutex_unlock(&accounts);
	return NULL;
}

static void *audit(void *arg)
{
	(void)arg;
	pthread_mutex_lock(&ledger);	/* the other order: the fault */
	pthread_mutex_lock(&accounts);
	printf("audit done\n");
	pthread_mutex_unlock(&accounts);
	pthread_mutex_unlock(&ledger);
	return NULL;
}

int main(void)
{
	pthread_t first, second;

	pthread_create(&first, NULL, deposit, NULL);
	pthread_create(&second, NULL, audit, NULL);
	pthread_join(first, NULL);
	pthread_join(second, NULL);
	return 0;
}
