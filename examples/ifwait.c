/*
 * A consumer waits for an item with "if" where "while" belongs.  POSIX
 * lets a condition wait return without any signal; the consumer then
 * takes an item that is not there yet and prints the empty slot.
 */
#include <pthread.h>
#include <stdio.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t filled = PTHREAD_COND_INITIALIZER;
static int ready;
static int item;

static void *consumer(void *arg)
{
	(void)arg;
	pthread_mutex_lock(&lock);
	if (!ready)	/* the fault: a wake-up does not mean the item is there */
		pthread_cond_wait(&filled, &lock);
	printf("consumer got %d\n", item);
	pthread_mutex_unlock(&lock);
	return NULL;
}

int main(void)
{
	pthread_t thread;

	pthread_create(&thread, NULL, consumer, NULL);
	pthread_mutex_lock(&lock);
	item = 42;
	ready = 1;
	pthread_cond_signal(&filled);
	pthread_mutex_unlock(&lock);
	pthread_join(thread, NULL);
	return 0;
}
