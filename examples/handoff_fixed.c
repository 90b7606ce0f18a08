/*
 * handoff.c mended: the producer posts once its line is printed, and
 * the consumer prints only after its wait, which the post ends.  The
 * semaphore, starting at 0, forces the order: one output.
 */
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>

static sem_t handed;

static void *producer(void *arg)
{
	(void)arg;
	printf("produced\n");
	sem_post(&handed);	/* after the work it hands on */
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
