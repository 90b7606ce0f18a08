/*
 * lockorder.c mended: both threads take the locks in the same order,
 * accounts before ledger, so neither can hold one while waiting for the
 * other's.  threadline --explore finds no deadlock.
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
	pthread_mutex_lock(&accounts);	/* the same order as deposit */
	pthread_mutex_lock(&ledger);
	printf("audit done\n");
	pthread_mutex_unlock(&ledger);
	pthread_mutex_unlock(&accounts);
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
