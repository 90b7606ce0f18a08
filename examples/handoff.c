/*
 * A handoff with a semaphore, done too early: the producer posts before
 * it prints, so the consumer may print its line first.  Two outputs.
 */
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>

static sem_t handed;

static void *producer(void *arg)
{
	(void)arg;
	sem_post(&handed);	/* the fault: the handoff before the work it hands on */
	printf("produced\n");
	return NULL;
}

static void *consumer(void *arg)
{
	(void)arg;
	sem_wait(&handed);
	printf("consumed\n");
	return NULL;
}

int main(void)
{
	pthread_t threads[2];

	sem_init(&handed, 0, 0);
	pthread_create(&threads[0], NULL, consumer, NULL);
	pthread_create(&threads[1], NULL, producer, NULL);
	pthread_join(threads[0], NULL);
	pthread_join(threads[1], NULL);
	sem_destroy(&handed);
	return 0;
}
